#include "wizard/completion/FinishPage.h"

#include "domain/discovery/VersionDecision.h"
#include "domain/files/DeleteTree.h"
#include "domain/files/DownloadFolder.h"
#include "domain/files/RunLog.h"
#include "domain/records/Continuation.h"
#include "domain/strings/AsciiCase.h"
#include "domain/strings/StringTable.h"
#include "platform/PropertySheet.h"
#include "resources/resource.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
    {WM_COMMAND, BN_CLICKED, IDC_RESTART_NOW, AsHandler(&CFinishPage::OnRestartNow)},
    {WM_COMMAND, BN_CLICKED, IDC_RESTART_LATER, AsHandler(&CFinishPage::OnRestartLater)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
}  // namespace

CFinishPage::CFinishPage(UpdateRun& run, WizardHost& host) : CWizardPage(IDD_FINISH, run, host) {}

const MessageMap* CFinishPage::GetMessageMap() const { return &kMap; }

void CFinishPage::DoDataExchange() {
    BindControl(IDC_RESULT, m_resultLabel);
    BindControl(IDC_RESTART_NOW, IDC_RESTART_LATER, m_restart);
}

BOOL CFinishPage::OnSetActive() {
    SetWizardButtons(PSWIZB_FINISH);
    const HWND sheet = GetParentSheet() != nullptr ? GetParentSheet()->GetSafeHwnd() : nullptr;
    if (HWND cancel = ::GetDlgItem(sheet, IDCANCEL)) ::ShowWindow(cancel, SW_HIDE);
    if (HWND back = ::GetDlgItem(sheet, IDC_WIZARD_BACK)) ::ShowWindow(back, SW_HIDE);

    const RunOptions& options = m_run.settings.options;
    if (options.quiet && UpdateAccepted(m_run.stage))
        m_restartChoice = options.restart ? RestartChoice::kNow : RestartChoice::kLater;
    m_restartChoice = RestartChoiceFor(m_run.stage, m_restartChoice);
    if (m_restartChoice == RestartChoice::kNotOffered) m_restart.Show(false);
    m_restart.Check(m_restartChoice == RestartChoice::kNow     ? CRadioPair::kFirst
                    : m_restartChoice == RestartChoice::kLater ? CRadioPair::kSecond
                                                               : CRadioPair::kNone);

    const std::wstring outcome = FinishOutcomeText(m_run, m_host.Strings(), LoadRecordedBiosInfo());
    m_resultLabel.SetWindowText(outcome);
    // A failure says what the tool said and what to do next, beside the error icon.
    const std::wstring detail = FinishFailureDetail(m_run, m_host.Strings());
    SetDlgItemText(IDC_RESULT_DETAIL, detail);
    if (HWND icon = GetDlgItem(IDC_RESULT_ICON)) {
        ::SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconW(nullptr, IDI_ERROR)), 0);
        ::ShowWindow(icon, detail.empty() ? SW_HIDE : SW_SHOW);
    }
    if (HWND text = GetDlgItem(IDC_RESULT_DETAIL)) ::ShowWindow(text, detail.empty() ? SW_HIDE : SW_SHOW);
    // A table from before these entries keeps the template's texts.
    std::wstring choice;
    if (m_host.Strings().Lookup(L"restart_now", choice)) SetDlgItemText(IDC_RESTART_NOW, choice);
    if (m_host.Strings().Lookup(L"restart_later", choice)) SetDlgItemText(IDC_RESTART_LATER, choice);
    SetTitleFromTable(L"finish");
    WriteRunLog(L"Finish page (stage " + std::wstring(StageName(m_run.stage)) + L"): " + outcome +
                (detail.empty() ? L"" : L"\n" + detail));
    PressWhenQuiet(PSBTN_FINISH);
    return CWizardPage::OnSetActive();
}

BOOL CFinishPage::OnWizardFinish() {
    // Nothing of ours may hold the download folder open any more.
    m_run.verifiedImage.Reset();
    // The folder was checked at start-up; checked again, since everything hangs on it. A run that
    // ended before the lookup (device, power, network) never made it ready: a folder of that name
    // may then be anyone's, and it goes only when it is the program's own, as an earlier run
    // leaves it. The run's own mark is needed besides: Wine reports every folder as its user's,
    // so there no folder passes the check. Whatever stands there meanwhile, the deletion goes by
    // handle and cannot be led out of it.
    const std::wstring& folder = m_run.settings.localDir;
    // After the restart the machine's record says whether the update made this folder ready.
    const bool preparedByTheUpdate = m_run.continuationRun && !m_run.record.downloadFolder.empty() &&
                                     EqualsIgnoringAsciiCase(m_run.record.downloadFolder, folder);
    if (IsSafeDownloadFolder(folder, CurrentProtectedFolders()) &&
        (m_run.downloadFolderPrepared || preparedByTheUpdate || IsOurFolder(folder)))
        DeleteTree(folder);
    if (m_restartChoice == RestartChoice::kNow) {
        m_run.restartRequested = RestartSystem();
        WriteRunLog(m_run.restartRequested ? L"Restart requested" : L"The restart request was refused");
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
