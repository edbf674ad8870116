/*
 * Gives the wizard's pages their shared behaviour: painting the banner, moving on when a step is
 * done, and setting buttons, texts, title and progress range. Texts and the picture come from the
 * host, while page changes and buttons go through the parent sheet. Button states and unattended
 * presses are posted, so they take effect only after the running handler has returned to the
 * message loop.
 */
#include "wizard/sheet/WizardPage.h"

#include <commctrl.h>

#include "domain/strings/StringTable.h"
#include "platform/DeviceContext.h"
#include "platform/Picture.h"
#include "platform/PropertySheet.h"
#include "resources/resource.h"
#include "wizard/sheet/Messages.h"

LRESULT CWizardPage::OnPaintBanner(WPARAM, LPARAM) {
    PaintScope paint(GetSafeHwnd());
    HWND banner = GetDlgItem(IDC_BANNER);
    const CPicture& picture = m_host.Banner();
    if (banner == nullptr || picture.IsNull()) return 0;
    RECT window = {};
    ::GetWindowRect(banner, &window);
    // Only the size of the screen rectangle is kept: a control from x 100 to 400 is drawn into 0
    // to 300.
    const RECT target = {0, 0, window.right - window.left, window.bottom - window.top};
    WindowDC dc(banner);
    if (dc.Get() == nullptr) return 0;
    // The page's own background, as the frame's static control would paint it.
    auto background = reinterpret_cast<HBRUSH>(
        ::SendMessageW(GetSafeHwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.Get()), reinterpret_cast<LPARAM>(banner)));
    // Stands in when the page answers the colour message without a brush.
    if (background == nullptr) background = ::GetSysColorBrush(COLOR_3DFACE);
    picture.DrawInside(dc.Get(), target, background);
    return 0;
}

LRESULT CWizardPage::OnStepDone(WPARAM, LPARAM) {
    CPropertySheet* sheet = GetParentSheet();
    // The message's parameters are not read, so whatever step value arrives here leads to the
    // following page.
    if (sheet != nullptr) sheet->SetActivePage(sheet->GetPageIndex(this) + 1);
    return 0;
}

void CWizardPage::SetWizardButtons(DWORD flags) const {
    CPropertySheet* sheet = GetParentSheet();
    if (sheet != nullptr && sheet->GetSafeHwnd() != nullptr)
        ::PostMessageW(sheet->GetSafeHwnd(), PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

std::wstring CWizardPage::Text(const wchar_t* name) const {
    std::wstring text;
    m_host.Strings().Lookup(name, text);
    return text;
}

void CWizardPage::SetTextFromTable(int controlId, const wchar_t* name) const { SetDlgItemText(controlId, Text(name)); }

void CWizardPage::SetTitleFromTable(const wchar_t* name) const {
    CPropertySheet* sheet = GetParentSheet();
    if (sheet == nullptr || sheet->GetSafeHwnd() == nullptr) return;
    std::wstring title = Text(name);
    // Without a tab control only the tab text is skipped; the title bar is still set below.
    HWND tabs = reinterpret_cast<HWND>(::SendMessageW(sheet->GetSafeHwnd(), PSM_GETTABCONTROL, 0, 0));
    if (tabs != nullptr) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        // The structure wants a writable pointer; for an empty title this points at the
        // terminator. The message is sent, not posted, so the string outlives its use.
        item.pszText = &title[0];
        ::SendMessageW(tabs, TCM_SETITEMW, static_cast<WPARAM>(sheet->GetPageIndex(this)),
                       reinterpret_cast<LPARAM>(&item));
    }
    // In wizard mode the title bar shows the page template's caption, not the tab item; the
    // looked-up title replaces it once the page change is complete.
    m_host.ShowPageTitle(title);
}

void CWizardPage::InitProgressBar(int controlId, bool resetPosition) const {
    HWND bar = GetDlgItem(controlId);
    if (bar == nullptr) return;
    ::SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    // Without the reset, the bar keeps the progress it already shows.
    if (resetPosition) ::SendMessageW(bar, PBM_SETPOS, 0, 0);
}

void CWizardPage::PressWhenQuiet(int button) const {
    CPropertySheet* sheet = GetParentSheet();
    if (!m_run.settings.options.quiet || sheet == nullptr || sheet->GetSafeHwnd() == nullptr) return;
    // Posted after the page's own button state, so the press finds the button enabled.
    ::PostMessageW(sheet->GetSafeHwnd(), PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
}
