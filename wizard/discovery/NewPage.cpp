#include "wizard/discovery/NewPage.h"

#include "domain/strings/FormatTemplate.h"
#include "resources/resource.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_COMMAND, BN_CLICKED, IDC_UPDATE_NOW, AsHandler(&CNewPage::OnUpdateNow)},
    {WM_COMMAND, BN_CLICKED, IDC_NOT_NOW, AsHandler(&CNewPage::OnNotNow)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
}  // namespace

CNewPage::CNewPage(UpdateRun& run, WizardHost& host) : CWizardPage(IDD_NEW_BIOS, run, host) {}

const MessageMap* CNewPage::GetMessageMap() const { return &kMap; }

void CNewPage::DoDataExchange() {
    BindControl(IDC_NEW_BIOS_DESC, m_descLabel);
    BindControl(IDC_UPDATE_NOW, IDC_NOT_NOW, m_choice);
}

BOOL CNewPage::OnSetActive() {
    m_descLabel.SetWindowText(FormatTemplate(Text(L"new_bios_desc"), {m_run.offer.target, m_run.offer.description}));
    SetTextFromTable(IDC_UPGRADE_TIMING, L"upgrade_timing");
    SetTextFromTable(IDC_UPDATE_NOW, L"new_bios_imm_upgrade");
    SetTextFromTable(IDC_NOT_NOW, L"new_bios_anon_upgrade");
    // Unattended, the update is taken now: there is nobody to remind next time.
    if (m_run.settings.options.quiet) m_upgradeChoice = kUpdateNow;
    m_choice.Check(m_upgradeChoice);
    SetTitleFromTable(L"new_bios");
    SetWizardButtons(PSWIZB_NEXT);
    PressWhenQuiet(PSBTN_NEXT);
    return CWizardPage::OnSetActive();
}

LRESULT CNewPage::OnWizardNext() {
    if (m_upgradeChoice != kNotNow) return 0;
    m_host.EndRun(Outcome::kNextTimeUpgrade, Stage::kPostponed);
    return -1;
}

LRESULT CNewPage::OnUpdateNow(WPARAM, LPARAM) {
    m_upgradeChoice = kUpdateNow;
    return 0;
}

LRESULT CNewPage::OnNotNow(WPARAM, LPARAM) {
    m_upgradeChoice = kNotNow;
    return 0;
}
