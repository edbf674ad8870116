/*
 * Reads and operates a modal property sheet from a thread other than the one that runs it. Queries
 * go through window handles and messages with a time limit, so a stuck window yields a default
 * value instead of blocking the test. Button presses are posted, and their effect is then awaited
 * by polling. RunWizard ties this together: it starts the driver thread, enters DoModal on the
 * caller's thread, and joins the driver before it returns.
 */
#include "support/WizardDriver.h"

#include <commctrl.h>

#include <thread>

#include "support/ChildProcess.h"

CPropertyPage* WizardView::ActivePage() const {
    HWND sheet = Sheet();
    if (sheet == nullptr) return nullptr;
    DWORD_PTR current = 0;
    // A sheet that is hung or silent for five seconds counts as having no active page, as does one
    // that answers with a null handle.
    if (!::SendMessageTimeoutW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0, SMTO_ABORTIFHUNG, 5000, &current) || current == 0)
        return nullptr;
    // The sheet answers with a window handle, which is matched to its page object. A page without
    // a window has a null handle and cannot match, since `current` is not zero here.
    for (int i = 0; i < m_sheet.GetPageCount(); ++i)
        if (m_sheet.GetPage(i)->GetSafeHwnd() == reinterpret_cast<HWND>(current)) return m_sheet.GetPage(i);
    return nullptr;
}

bool WizardView::WaitForPage(const CPropertyPage& page, DWORD milliseconds) const {
    // Pages are compared by address, so `page` must be the sheet's own member and not another
    // object of its class.
    return WaitUntil([&] { return ActivePage() == &page; }, milliseconds);
}

std::wstring WizardView::ControlText(const CPropertyPage& page, int controlId) const {
    return WindowText(page.GetDlgItem(controlId));
}

bool WizardView::ControlVisible(const CPropertyPage& page, int controlId) const {
    // IsWindowVisible also needs every parent to be visible, so a control on a page that is not
    // showing counts as hidden.
    return ::IsWindowVisible(page.GetDlgItem(controlId)) != FALSE;
}

bool WizardView::Checked(const CPropertyPage& page, int controlId) const {
    // Stays 0, which is BST_UNCHECKED, when the message times out.
    DWORD_PTR state = 0;
    ::SendMessageTimeoutW(page.GetDlgItem(controlId), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
    return state == BST_CHECKED;
}

int WizardView::ProgressPosition(const CPropertyPage& page, int controlId) const {
    DWORD_PTR position = 0;
    ::SendMessageTimeoutW(page.GetDlgItem(controlId), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &position);
    return static_cast<int>(position);
}

bool WizardView::SheetButtonVisible(int id) const { return ::IsWindowVisible(::GetDlgItem(Sheet(), id)) != FALSE; }

bool WizardView::SheetButtonEnabled(int id) const {
    HWND button = ::GetDlgItem(Sheet(), id);
    // A button that does not exist counts as disabled.
    return button != nullptr && ::IsWindowEnabled(button) != FALSE;
}

bool WizardView::WaitForFocusOn(int id, DWORD milliseconds) const {
    return WaitUntil([&] {
        // GetFocus sees only the calling thread's own windows, so the focus is read from the
        // sheet's thread. cbSize must be set before the call, or it fails.
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        const HWND button = ::GetDlgItem(Sheet(), id);
        return button != nullptr && ::GetGUIThreadInfo(::GetWindowThreadProcessId(Sheet(), nullptr), &info) &&
               info.hwndFocus == button;
    }, milliseconds);
}

std::wstring WizardView::Title() const { return WindowText(Sheet()); }

COLORREF WizardView::PixelIn(const CPropertyPage& page, int controlId, int x, int y) const {
    HWND control = page.GetDlgItem(controlId);
    RECT r = {};
    ::GetClientRect(control, &r);
    HDC dc = ::GetDC(control);
    // A negative coordinate is added to the width or height: in a control 100 pixels wide, x = -1
    // reads column 99, the last one.
    const COLORREF pixel = ::GetPixel(dc, x < 0 ? r.right + x : x, y < 0 ? r.bottom + y : y);
    ::ReleaseDC(control, dc);
    return pixel;
}

COLORREF WizardView::WaitForPixel(const CPropertyPage& page, int controlId, int x, int y, COLORREF expected,
                                  DWORD milliseconds) const {
    COLORREF seen = CLR_INVALID;
    // Each round repaints the page and its children before it samples, so the colour belongs to
    // the current state and not to an earlier paint.
    WaitUntil([&] {
        ::RedrawWindow(page.GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        seen = PixelIn(page, controlId, x, y);
        return seen == expected;
    }, milliseconds);
    return seen;
}

void WizardView::Click(const CPropertyPage& page, int controlId) const {
    ::SendMessageTimeoutW(page.GetDlgItem(controlId), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
}

// Posted, so the call returns before the page has handled the button. Wait for the next page or
// for the close before checking the result.
void WizardView::PressNext() const { ::PostMessageW(Sheet(), PSM_PRESSBUTTON, PSBTN_NEXT, 0); }
void WizardView::PressFinish() const { ::PostMessageW(Sheet(), PSM_PRESSBUTTON, PSBTN_FINISH, 0); }
void WizardView::PressCancel() const { ::PostMessageW(Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0); }

void WizardView::Post(HWND target, UINT message, WPARAM wParam, LPARAM lParam) const {
    ::PostMessageW(target, message, wParam, lParam);
}

void WizardView::Send(HWND target, UINT message, WPARAM wParam, LPARAM lParam) const {
    ::SendMessageTimeoutW(target, message, wParam, lParam, SMTO_NORMAL, 10000, nullptr);
}

bool WizardView::WaitClosed(DWORD milliseconds) const {
    // The sheet's handle becomes null once its window is destroyed.
    return WaitUntil([&] { return m_sheet.GetSafeHwnd() == nullptr; }, milliseconds);
}

INT_PTR RunWizard(CBiosSheet& sheet, const std::function<void(WizardView&)>& script) {
    WizardView view(sheet);
    // DoModal blocks this thread, so the driver has to start first. Capturing by reference is fine
    // because the join below comes before any of these locals go.
    std::thread driver([&] {
        // If no page appears within 20 seconds the script does not run at all, so a test should
        // check something that the script sets.
        const bool shown = WaitUntil([&] { return view.ActivePage() != nullptr; }, 20000);
        if (shown) script(view);
        // Whatever the script left open is closed, so the test never hangs on the modal loop.
        for (int attempt = 0; attempt < 100 && sheet.GetSafeHwnd() != nullptr; ++attempt) {
            // Cancel is pressed on attempts 0, 20, 40, 60 and 80, about a second apart, because a
            // page may not accept the first press. The whole loop lasts about five seconds.
            if (attempt % 20 == 0) view.PressCancel();
            ::Sleep(50);
        }
        // The last resort, for a sheet that Cancel did not close.
        if (HWND left = sheet.GetSafeHwnd()) ::PostMessageW(left, WM_CLOSE, 0, 0);
    });
    const INT_PTR result = sheet.DoModal();
    // Destroying a thread that is still joinable would terminate the program.
    driver.join();
    return result;
}
