#include "completion/FinishPage.h"

#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "discovery/VersionDecision.h"
#include "resources/resource.h"
#include "strings/FormatTemplate.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
    {WM_COMMAND, BN_CLICKED, IDC_CHOICE_FIRST, AsHandler(&CFinishPage::OnRestartNow)},
    {WM_COMMAND, BN_CLICKED, IDC_CHOICE_SECOND, AsHandler(&CFinishPage::OnRestartLater)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
}  // namespace

CFinishPage::CFinishPage() : CWizardPage(IDD_FINISH) {}

const MessageMap* CFinishPage::GetMessageMap() const { return &kMap; }

void CFinishPage::DoDataExchange() { BindControl(IDC_RESULT, m_resultLabel); }

BOOL CFinishPage::OnSetActive() {
    CBiosSheet& sheet = *g_pBiosSheet;
    SetWizardButtons(PSWIZB_FINISH);
    if (HWND cancel = ::GetDlgItem(sheet.GetSafeHwnd(), IDCANCEL)) ::ShowWindow(cancel, SW_HIDE);
    if (HWND back = ::GetDlgItem(sheet.GetSafeHwnd(), IDC_WIZARD_BACK)) ::ShowWindow(back, SW_HIDE);

    if (sheet.m_stage < 4) m_restartChoice = 0;
    else if (m_restartChoice == 0) m_restartChoice = 1;
    if (m_restartChoice == 0) {
        ::ShowWindow(GetDlgItem(IDC_CHOICE_FIRST), SW_HIDE);
        ::ShowWindow(GetDlgItem(IDC_CHOICE_SECOND), SW_HIDE);
    }
    ::SendMessageW(GetDlgItem(IDC_CHOICE_FIRST), BM_SETCHECK, m_restartChoice == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
    ::SendMessageW(GetDlgItem(IDC_CHOICE_SECOND), BM_SETCHECK, m_restartChoice == 2 ? BST_CHECKED : BST_UNCHECKED, 0);

    std::wstring outcome = sheet.m_resultText;
    if (sheet.m_stage == 2) {
        std::wstring pattern;
        sheet.LookupString(L"current_bios_version_is_latest", pattern);
        outcome = FormatTemplate(pattern, {InstalledFirmwareName()});
    } else if (sheet.m_stage >= 4) {
        std::wstring pattern;
        sheet.LookupString(L"upgrade_success_info", pattern);
        outcome = FormatTemplate(pattern, {sheet.m_serBiosVersion});
    }
    m_resultLabel.SetWindowText(outcome);
    SetTitleFromTable(L"finish");
    return CWizardPage::OnSetActive();
}

LRESULT CFinishPage::OnRestartNow(WPARAM, LPARAM) {
    m_restartChoice = 1;
    return 0;
}

LRESULT CFinishPage::OnRestartLater(WPARAM, LPARAM) {
    m_restartChoice = 2;
    return 0;
}
