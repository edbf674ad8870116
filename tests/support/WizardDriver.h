#pragma once
// Runs the wizard in a real window and drives it from a second thread as a user would.
#include <windows.h>

#include <functional>
#include <string>

#include "wizard/sheet/BiosSheet.h"

class WizardView {
public:
    explicit WizardView(CBiosSheet& sheet) : m_sheet(sheet) {}

    HWND Sheet() const { return m_sheet.GetSafeHwnd(); }
    CPropertyPage* ActivePage() const;
    bool WaitForPage(const CPropertyPage& page, DWORD milliseconds = 10000) const;
    std::wstring ControlText(const CPropertyPage& page, int controlId) const;
    bool ControlVisible(const CPropertyPage& page, int controlId) const;
    bool Checked(const CPropertyPage& page, int controlId) const;
    int ProgressPosition(const CPropertyPage& page, int controlId) const;
    // The sheet's own buttons (Back 12323, Next 12324, Finish 12325, Cancel IDCANCEL).
    bool SheetButtonVisible(int id) const;
    bool SheetButtonEnabled(int id) const;
    // Waits until the keyboard focus is on the sheet's button `id`, as the user's Enter, Tab and
    // Esc find it.
    bool WaitForFocusOn(int id, DWORD milliseconds = 10000) const;
    std::wstring Title() const;
    // A pixel of a control as painted; negative coordinates count from the right or bottom edge.
    COLORREF PixelIn(const CPropertyPage& page, int controlId, int x, int y) const;
    // Repaints the page until the pixel has the colour or the time is up; the last colour seen.
    COLORREF WaitForPixel(const CPropertyPage& page, int controlId, int x, int y, COLORREF expected,
                          DWORD milliseconds = 5000) const;
    void Click(const CPropertyPage& page, int controlId) const;
    void PressNext() const;
    void PressFinish() const;
    void PressCancel() const;
    void Post(HWND target, UINT message, WPARAM wParam, LPARAM lParam) const;
    // Sends and returns once the window has handled the message.
    void Send(HWND target, UINT message, WPARAM wParam, LPARAM lParam) const;
    // Waits until the wizard has closed.
    bool WaitClosed(DWORD milliseconds = 10000) const;

private:
    CBiosSheet& m_sheet;
};

// Shows the sheet modally on this thread while `script` runs on a second thread; the wizard is
// closed when the script returns, if it has not closed already. Returns DoModal's result.
INT_PTR RunWizard(CBiosSheet& sheet, const std::function<void(WizardView&)>& script);
