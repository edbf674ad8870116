/*
 * Gives the wizard pages their shared behaviour: painting the banner, moving on, and filling in
 * texts, titles, buttons and progress bars. The work goes through the sheet, reached as the parent
 * or through g_pBiosSheet, and a missing sheet is tolerated. Button states and presses are posted,
 * so they are handled in the order they were made, after the current message.
 */
#include "app/WizardPage.h"

#include <commctrl.h>

#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "platform/GdiHolders.h"
#include "resources/resource.h"

LRESULT CWizardPage::OnPaintBanner(WPARAM, LPARAM) {
    // Stands ahead of the early return, since Windows keeps sending a paint message until the
    // window's update region is validated.
    PaintScope paint(GetSafeHwnd());
    HWND banner = GetDlgItem(IDC_BANNER);
    if (banner == nullptr || g_pBiosSheet == nullptr || g_pBiosSheet->m_bannerImage.IsNull()) return 0;
    RECT window = {};
    ::GetWindowRect(banner, &window);
    // Screen coordinates become a size at the origin: left 100, right 400, top 50 and bottom 130
    // give 300 by 80.
    const RECT target = {0, 0, window.right - window.left, window.bottom - window.top};
    WindowDC dc(banner);
    if (dc.Get() != nullptr) g_pBiosSheet->m_bannerImage.StretchTo(dc.Get(), target);
    return 0;
}

LRESULT CWizardPage::OnStepDone(WPARAM, LPARAM) {
    CPropertySheet* sheet = GetParentSheet();
    // Pages follow one another by index, so page 1 activates page 2; the message's parameters play
    // no part here.
    if (sheet != nullptr) sheet->SetActivePage(sheet->GetPageIndex(this) + 1);
    return 0;
}

void CWizardPage::SetWizardButtons(DWORD flags) const {
    CPropertySheet* sheet = GetParentSheet();
    if (sheet != nullptr && sheet->GetSafeHwnd() != nullptr)
        ::PostMessageW(sheet->GetSafeHwnd(), PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

void CWizardPage::SetTextFromTable(int controlId, const wchar_t* name) const {
    std::wstring text;
    // With no sheet the text stays empty, and the control is cleared.
    if (g_pBiosSheet != nullptr) g_pBiosSheet->LookupString(name, text);
    SetDlgItemText(controlId, text);
}

void CWizardPage::SetTitleFromTable(const wchar_t* name) const {
    CBiosSheet* sheet = g_pBiosSheet;
    if (sheet == nullptr || sheet->GetSafeHwnd() == nullptr) return;
    std::wstring title;
    sheet->LookupString(name, title);
    HWND tabs = reinterpret_cast<HWND>(::SendMessageW(sheet->GetSafeHwnd(), PSM_GETTABCONTROL, 0, 0));
    if (tabs != nullptr) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        // The item wants a writable pointer; for an empty title this one points at the terminating
        // null.
        item.pszText = &title[0];
        ::SendMessageW(tabs, TCM_SETITEMW, static_cast<WPARAM>(sheet->GetPageIndex(this)),
                       reinterpret_cast<LPARAM>(&item));
    }
    // In wizard mode the title bar shows the page template's caption, not the tab item; the
    // looked-up title replaces it once the page change is complete.
    sheet->ShowPageTitle(title);
}

void CWizardPage::InitProgressBar(int controlId, bool resetPosition) const {
    HWND bar = GetDlgItem(controlId);
    if (bar == nullptr) return;
    ::SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    // Without the reset, a bar that already shows progress is not sent back to zero.
    if (resetPosition) ::SendMessageW(bar, PBM_SETPOS, 0, 0);
}

void CWizardPage::PressWhenQuiet(int button) const {
    CPropertySheet* sheet = GetParentSheet();
    // In a run with a user nothing is pressed, and the page waits for the click.
    if (g_pBiosSheet == nullptr || !g_pBiosSheet->m_quiet || sheet == nullptr || sheet->GetSafeHwnd() == nullptr) return;
    // Posted after the page's own button state, so the press finds the button enabled.
    ::PostMessageW(sheet->GetSafeHwnd(), PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
}
