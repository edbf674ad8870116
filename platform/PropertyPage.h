#pragma once
// A wizard page on a dialog template, with activation, Next and Finish hooks from the PSN_*
// notifications, a message map and control binding when the dialog is created.
#include <windows.h>
#include <prsht.h>

#include "platform/Controls.h"
#include "platform/MessageMap.h"

class CPropertySheet;

class CPropertyPage : public CCmdTarget {
public:
    explicit CPropertyPage(UINT templateId);
    ~CPropertyPage() override;
    CPropertyPage(const CPropertyPage&) = delete;
    CPropertyPage& operator=(const CPropertyPage&) = delete;

    HWND GetSafeHwnd() const { return m_hwnd; }
    // Whether the page's dialog was ever made: a wizard page is made when first activated.
    bool WasCreated() const { return m_created; }
    UINT TemplateId() const { return m_templateId; }
    CPropertySheet* GetParentSheet() const { return m_sheet; }
    HWND GetDlgItem(int id) const { return m_hwnd ? ::GetDlgItem(m_hwnd, id) : nullptr; }
    void SetDlgItemText(int id, const std::wstring& text) const;

    // Return TRUE to accept the activation.
    virtual BOOL OnSetActive() { return TRUE; }
    // 0 moves to the following page, -1 stays.
    virtual LRESULT OnWizardNext() { return 0; }
    // TRUE lets the wizard close.
    virtual BOOL OnWizardFinish() { return TRUE; }
    // Cancel, Esc or the close box: TRUE lets the wizard close.
    virtual BOOL OnQueryCancel() { return TRUE; }

    virtual const MessageMap* GetMessageMap() const { return nullptr; }

    PROPSHEETPAGEW m_psp;

protected:
    // Binds the page's control members; called once the dialog exists.
    virtual void DoDataExchange() {}
    void BindControl(int id, CWndRef& control) const { control.Attach(GetDlgItem(id)); }
    void BindControl(int firstId, int secondId, CRadioPair& pair) const {
        pair.Attach(GetDlgItem(firstId), GetDlgItem(secondId));
    }

private:
    friend class CPropertySheet;
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleNotify(const NMHDR& header);

    UINT m_templateId;
    HWND m_hwnd = nullptr;
    bool m_created = false;
    CPropertySheet* m_sheet = nullptr;
};
