#include "wizard/completion/FinishPage.h"

#include "domain/discovery/VersionDecision.h"
#include "domain/files/DeleteTree.h"
#include "domain/files/DownloadFolder.h"
#include "domain/files/RunLog.h"
#include "domain/records/Continuation.h"
#include "domain/records/UpdateRecord.h"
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
    // An unattended run restarts once, right after the flash (wizard/flashing/RestartStep.h); the
    // continuation after that restart never asks for another one by itself.
    if (options.quiet && UpdateAccepted(m_run.stage))
        m_restartChoice = options.restart && !m_run.continuationRun ? RestartChoice::kNow : RestartChoice::kLater;
    // Showing an earlier run's result offers nothing to do.
    m_restartChoice = m_run.resultOnly ? RestartChoice::kNotOffered : RestartChoiceFor(m_run.stage, m_restartChoice);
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

namespace {
// The folder this run made ready and holds goes through that handle, wherever its path leads now.
// Without one, only a folder found at the path that is the very one the update made ready before
// the restart (the record keeps its identity), or the program's own as an earlier run leaves it,
// is held and deleted; anything else there may be anyone's. (Under Wine no folder counts as the
// program's own.)
UniqueHandle FolderToDelete(UpdateRun& run) {
    if (run.downloadFolder) return std::move(run.downloadFolder);
    const std::wstring& folder = run.settings.localDir;
    if (!IsSafeDownloadFolder(folder, CurrentProtectedFolders())) return UniqueHandle();
    const UpdateRecord& record = run.record;
    if (!run.continuationRun || record.downloadFolder.empty() || !EqualsIgnoringAsciiCase(record.downloadFolder, folder))
        return HoldFolderToDelete(folder, nullptr);
    FolderIdentity recorded;
    recorded.volumeSerial = record.downloadFolderVolume;
    recorded.fileId = record.downloadFolderId;
    UniqueHandle held = HoldFolderToDelete(folder, &recorded);
    if (!held)
        WriteRunLog(L"The download folder " + folder +
                    L" is not deleted: what stands there now is not the folder the update made ready");
    return held;
}

// Until the key is back (or given up) the record's folder keeps the image its flash writes: a
// retry after a cut needs nothing from outside. Only the folder the record names is kept.
bool RecordKeepsFolder(HANDLE folder) {
    UpdateRecord record;
    FolderIdentity identity;
    return ReadUpdateRecord(record) && record.phase != UpdatePhase::kNone && record.phase != UpdatePhase::kKeyRestored &&
           ReadFolderIdentity(folder, identity) && identity.fileId == record.downloadFolderId &&
           identity.volumeSerial == record.downloadFolderVolume;
}
}  // namespace

BOOL CFinishPage::OnWizardFinish() {
    if (m_run.resultOnly) return CWizardPage::OnWizardFinish();
    // Nothing of ours may hold the download folder open any more but the folder's own handle.
    m_run.verifiedImage.Reset();
    if (UniqueHandle folder = FolderToDelete(m_run)) {
        if (RecordKeepsFolder(folder.Get()))
            WriteRunLog(L"The download folder is kept with its image until the update's key is back");
        else if (!DeleteHeldTree(folder.Get()))
            WriteRunLog(L"The download folder could not be deleted whole");
    }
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
