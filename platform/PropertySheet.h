#pragma once
// A property sheet over PropertySheetW, run modally, in wizard mode when asked.
#include <windows.h>
#include <prsht.h>

#include <string>
#include <vector>

#include "platform/Holders.h"
#include "platform/MessageMap.h"

class CPropertyPage;

class CPropertySheet : public CCmdTarget {
public:
    CPropertySheet(const wchar_t* caption, HWND parent, UINT selectPage);
    ~CPropertySheet() override;
    CPropertySheet(const CPropertySheet&) = delete;
    CPropertySheet& operator=(const CPropertySheet&) = delete;

    void AddPage(CPropertyPage* page);
    void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
    // The window's caption; before DoModal only.
    void SetCaption(const std::wstring& caption) { m_caption = caption; }
    // The icon resource of the program's module shown on the window's caption and taskbar
    // button, and so on the message boxes it owns; before DoModal only.
    void SetIcon(UINT resourceId) { m_iconId = resourceId; }
    // The sheet runs as ever but its window is never shown; before DoModal only.
    void SetHidden(bool hidden) { m_hidden = hidden; }
    bool Hidden() const { return m_hidden; }
    INT_PTR DoModal();

    HWND GetSafeHwnd() const { return m_hwnd; }
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(const CPropertyPage* page) const;
    int GetActiveIndex() const;
    bool SetActivePage(int index);
    bool SetActivePage(CPropertyPage* page);

    virtual const MessageMap* GetMessageMap() const { return nullptr; }

    PROPSHEETHEADERW m_psh;

protected:
    // Called once the sheet's window exists, before it is shown.
    virtual void OnCreated() {}
    // Called while the sheet's window is being destroyed, before its pages go.
    virtual void OnDestroying() {}

private:
    void ShowIcons();
    static int CALLBACK SheetCallback(HWND hwnd, UINT message, LPARAM lParam);
    static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR refData);

    std::wstring m_caption;
    UINT m_iconId = 0;
    bool m_hidden = false;
    // Kept until the window is gone: it shows them without owning them.
    UniqueIcon m_bigIcon;
    UniqueIcon m_smallIcon;
    std::vector<CPropertyPage*> m_pages;
    HWND m_hwnd = nullptr;
};
