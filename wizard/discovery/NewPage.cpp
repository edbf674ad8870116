/*
 * Shows the update that was found and lets the user take it now or put it off. The two radio
 * buttons only store m_upgradeChoice; nothing happens until OnWizardNext reads it and either lets
 * the sheet go on or ends the run as postponed. The texts come from m_run, so the offer must be
 * stored there before this page becomes active.
 */
#include "wizard/discovery/NewPage.h"

#include "domain/discovery/VersionDecision.h"
#include "domain/records/RecordedFirmware.h"
#include "domain/strings/FormatTemplate.h"
#include "resources/resource.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_COMMAND, BN_CLICKED, IDC_UPDATE_NOW, AsHandler(&CNewPage::OnUpdateNow)},
    {WM_COMMAND, BN_CLICKED, IDC_NOT_NOW, AsHandler(&CNewPage::OnNotNow)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

// The offer with the installed firmware named right under the new version's line; a table
// without that entry keeps the offer as it was.
std::wstring OfferText(const UpdateRun& run, const std::wstring& pattern, const std::wstring& installedPattern) {
    std::wstring text = FormatTemplate(pattern, {run.offer.target, run.offer.description});
    // The recorded firmware is loaded only when there is a line to put it in.
    if (installedPattern.empty()) return text;
    const std::wstring installed =
        L"\n" + FormatTemplate(installedPattern, {InstalledFirmwareName(run.installed, LoadRecordedBiosInfo())});
    // The inserted part brings its own leading break, and the old one stays behind it: "A\nB" with
    // "\nC" is split at index 1 and gives "A\nC\nB". A text of one line gets it at the end.
    const size_t lineEnd = text.find(L'\n');
    return lineEnd == std::wstring::npos ? text + installed : text.insert(lineEnd, installed);
}
}  // namespace

CNewPage::CNewPage(UpdateRun& run, WizardHost& host) : CWizardPage(IDD_NEW_BIOS, run, host) {}

const MessageMap* CNewPage::GetMessageMap() const { return &kMap; }

void CNewPage::DoDataExchange() {
    BindControl(IDC_NEW_BIOS_DESC, m_descLabel);
    BindControl(IDC_UPDATE_NOW, IDC_NOT_NOW, m_choice);
}

BOOL CNewPage::OnSetActive() {
    m_descLabel.SetWindowText(OfferText(m_run, Text(L"new_bios_desc"), Text(L"installed_version")));
    SetTextFromTable(IDC_UPGRADE_TIMING, L"upgrade_timing");
    SetTextFromTable(IDC_UPDATE_NOW, L"new_bios_imm_upgrade");
    SetTextFromTable(IDC_NOT_NOW, L"new_bios_anon_upgrade");
    // Unattended, the update is taken now: there is nobody to remind next time.
    if (m_run.settings.options.quiet) m_upgradeChoice = kUpdateNow;
    // Check comes after the quiet override so that the button shown matches the value OnWizardNext
    // will read.
    m_choice.Check(m_upgradeChoice);
    SetTitleFromTable(L"new_bios");
    // Next alone is enabled, so there is no way back to the lookup from here.
    SetWizardButtons(PSWIZB_NEXT);
    PressWhenQuiet(PSBTN_NEXT);
    return CWizardPage::OnSetActive();
}

LRESULT CNewPage::OnWizardNext() {
    if (m_upgradeChoice != kNotNow) return 0;
    // The run is ended as postponed first; the -1 then keeps the sheet from stepping to its next
    // page by itself.
    m_host.EndRun(Outcome::kNextTimeUpgrade, Stage::kPostponed);
    return -1;
}

LRESULT CNewPage::OnUpdateNow(WPARAM, LPARAM) {
    // A click does not advance the page, so the user can switch freely and the last click before
    // Next counts.
    m_upgradeChoice = kUpdateNow;
    return 0;
}

LRESULT CNewPage::OnNotNow(WPARAM, LPARAM) {
    m_upgradeChoice = kNotNow;
    return 0;
}
