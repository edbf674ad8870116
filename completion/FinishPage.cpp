/*
 * Shows how the run ended and, on Finish, removes the download folder and asks for a restart if
 * that was chosen. Activation turns the sheet's stage into a restart choice and an outcome text,
 * and the radio button handlers may overwrite the choice afterwards. OnWizardFinish acts on
 * whatever choice is then held, so activation has to come first. Stage, result text and quiet
 * flags come from the shared sheet, while the choice lives in the page.
 */
#include "completion/FinishPage.h"

#include "app/BiosSheet.h"
#include "app/DownloadFolder.h"
#include "app/Messages.h"
#include "app/RunLog.h"
#include "app/RunState.h"
#include "completion/DeleteTree.h"
#include "flashing/Continuation.h"
#include "discovery/VersionDecision.h"
#include "resources/resource.h"
#include "strings/FormatTemplate.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
    {WM_COMMAND, BN_CLICKED, IDC_RESTART_NOW, AsHandler(&CFinishPage::OnRestartNow)},
    {WM_COMMAND, BN_CLICKED, IDC_RESTART_LATER, AsHandler(&CFinishPage::OnRestartLater)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
}  // namespace

CFinishPage::CFinishPage() : CWizardPage(IDD_FINISH) {}

const MessageMap* CFinishPage::GetMessageMap() const { return &kMap; }

void CFinishPage::DoDataExchange() {
    BindControl(IDC_RESULT, m_resultLabel);
    BindControl(IDC_RESTART_NOW, IDC_RESTART_LATER, m_restart);
}

BOOL CFinishPage::OnSetActive() {
    CBiosSheet& sheet = *g_pBiosSheet;
    SetWizardButtons(PSWIZB_FINISH);
    if (HWND cancel = ::GetDlgItem(sheet.GetSafeHwnd(), IDCANCEL)) ::ShowWindow(cancel, SW_HIDE);
    if (HWND back = ::GetDlgItem(sheet.GetSafeHwnd(), IDC_WIZARD_BACK)) ::ShowWindow(back, SW_HIDE);

    // A quiet run takes its choice from the sheet's flag. This must precede RestartChoiceFor,
    // which turns a missing choice into kNow: with m_quietRestart false the choice becomes kLater
    // here and stays kLater below.
    if (sheet.m_quiet && sheet.m_stage >= Stage::kUpdateFound)
        m_restartChoice = sheet.m_quietRestart ? RestartChoice::kNow : RestartChoice::kLater;
    // On a first visit at kUpdateFound this turns kNotOffered into kNow; a later activation keeps
    // a kLater the user clicked.
    m_restartChoice = RestartChoiceFor(sheet.m_stage, m_restartChoice);
    if (m_restartChoice == RestartChoice::kNotOffered) m_restart.Show(false);
    m_restart.Check(m_restartChoice == RestartChoice::kNow     ? CRadioPair::kFirst
                    : m_restartChoice == RestartChoice::kLater ? CRadioPair::kSecond
                                                               : CRadioPair::kNone);

    // Kept as it is for kResultText; the other two cases replace it.
    std::wstring outcome = sheet.m_resultText;
    std::wstring pattern;
    switch (FinishTextFor(sheet.m_stage)) {
    case FinishText::kUpToDate:
        sheet.LookupString(L"current_bios_version_is_latest", pattern);
        outcome = FormatTemplate(pattern, {InstalledFirmwareName()});
        break;
    case FinishText::kSuccess:
        sheet.LookupString(L"upgrade_success_info", pattern);
        outcome = FormatTemplate(pattern, {sheet.m_serBiosVersion});
        break;
    case FinishText::kResultText:
        break;
    }
    m_resultLabel.SetWindowText(outcome);
    SetTitleFromTable(L"finish");
    WriteRunLog(L"Finish page (stage " + std::to_wstring(sheet.m_stage) + L"): " + outcome);
    // Comes after the text and the restart choice are settled, because OnWizardFinish acts on that
    // choice.
    PressWhenQuiet(PSBTN_FINISH);
    return CWizardPage::OnSetActive();
}

BOOL CFinishPage::OnWizardFinish() {
    CBiosSheet& sheet = *g_pBiosSheet;
    // Nothing of ours may hold the download folder open any more.
    sheet.m_verifiedImage.Reset();
    // The folder was checked at start-up; checked again, since everything hangs on it.
    if (IsSafeDownloadFolder(sheet.m_localDir, CurrentProtectedFolders())) DeleteTree(sheet.m_localDir);
    // Follows the folder removal, which a restart could cut short. kNotOffered matches neither
    // branch and logs nothing.
    if (m_restartChoice == RestartChoice::kNow) {
        sheet.m_restartRequested = RestartSystem();
        WriteRunLog(sheet.m_restartRequested ? L"Restart requested" : L"The restart request was refused");
    } else if (m_restartChoice == RestartChoice::kLater) {
        WriteRunLog(L"Restart left for later");
    }
    return CWizardPage::OnWizardFinish();
}

LRESULT CFinishPage::OnRestartNow(WPARAM, LPARAM) {
    m_restartChoice = RestartChoice::kNow;
    return 0;
}

LRESULT CFinishPage::OnRestartLater(WPARAM, LPARAM) {
    m_restartChoice = RestartChoice::kLater;
    return 0;
}
