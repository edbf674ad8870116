/*
 * Ties a wizard page's dialog to its C++ object. The constructor puts the object's address in the
 * page structure, WM_INITDIALOG moves it into the window's user data, and later messages find the
 * object there. Sheet notifications go to the virtual hooks first, and whatever they leave goes to
 * the page's message map. Results travel back through DWLP_MSGRESULT, because a dialog procedure's
 * own return value mostly says just whether the message was handled.
 */
#include "platform/PropertyPage.h"

CPropertyPage::CPropertyPage(UINT templateId) : m_psp(), m_templateId(templateId) {
    m_psp.dwSize = sizeof(m_psp);
    m_psp.dwFlags = PSP_DEFAULT;
    m_psp.hInstance = ::GetModuleHandleW(nullptr);
    m_psp.pszTemplate = MAKEINTRESOURCEW(templateId);
    m_psp.pfnDlgProc = &CPropertyPage::DialogProc;
    // The sheet keeps this raw address, so the page must not be destroyed while the sheet runs.
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
}

CPropertyPage::~CPropertyPage() = default;

void CPropertyPage::SetDlgItemText(int id, const std::wstring& text) const {
    if (HWND item = GetDlgItem(id)) ::SetWindowTextW(item, text.c_str());
}

namespace {
// Posted by every activation, after the page's own button state: however the page was reached
// (a click, a worker's step, the end of a run), the keyboard starts on its default button.
UINT FocusDefaultButtonMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"BiosUpgrade.FocusDefaultButton");
    return message;
}

void FocusDefaultButton(HWND page) {
    const HWND sheet = ::GetParent(page);
    const LRESULT id = ::SendMessageW(sheet, DM_GETDEFID, 0, 0);
    if (HIWORD(id) != DC_HASDEFID) return;
    const HWND button = ::GetDlgItem(sheet, LOWORD(id));
    if (button == nullptr || !::IsWindowVisible(button) || !::IsWindowEnabled(button)) return;
    ::SendMessageW(sheet, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
}
}  // namespace

INT_PTR CPropertyPage::HandleNotify(const NMHDR& header) {
    LRESULT result = 0;
    switch (header.code) {
    case PSN_SETACTIVE:
        result = OnSetActive() ? 0 : -1;
        // Posted, not sent, so it runs after the sheet has finished this notification. A refused
        // activation posts nothing.
        if (result == 0) ::PostMessageW(m_hwnd, FocusDefaultButtonMessage(), 0, 0);
        break;
    case PSN_WIZNEXT:
        result = OnWizardNext();
        break;
    case PSN_WIZFINISH:
        // The sheet reads TRUE here as "stay open", the reverse of the hook's answer, hence the
        // swap; cancelling below works the same way.
        result = OnWizardFinish() ? FALSE : TRUE;
        break;
    case PSN_QUERYCANCEL:
        result = OnQueryCancel() ? FALSE : TRUE;
        break;
    default:
        return FALSE;
    }
    ::SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CALLBACK CPropertyPage::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CPropertyPage* page = nullptr;
    if (message == WM_INITDIALOG) {
        const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        page = reinterpret_cast<CPropertyPage*>(psp->lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
        page->m_hwnd = hwnd;
        page->m_created = true;
        page->DoDataExchange();
        return TRUE;
    }
    page = reinterpret_cast<CPropertyPage*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is attached yet.
    if (page == nullptr) return FALSE;

    // Registration gives 0 on failure, which equals WM_NULL, so 0 must not match.
    if (message == FocusDefaultButtonMessage() && message != 0) {
        FocusDefaultButton(hwnd);
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header != nullptr && page->HandleNotify(*header)) return TRUE;
    }
    if (MessageHandler handler = FindMessageHandler(page->GetMessageMap(), message, wParam)) {
        const LRESULT result = (page->*handler)(wParam, lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    if (message == WM_NCDESTROY) {
        page->m_hwnd = nullptr;
        ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    }
    return FALSE;
}
