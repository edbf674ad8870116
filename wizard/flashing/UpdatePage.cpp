#include "wizard/flashing/UpdatePage.h"

#include <commctrl.h>

#include <memory>

#include "domain/records/Continuation.h"
#include "platform/PropertySheet.h"
#include "platform/Worker.h"
#include "resources/resource.h"
#include "wizard/flashing/RestartStep.h"
#include "wizard/sheet/Messages.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_STEP_DONE, 0, 0, AsHandler(&CWizardPage::OnStepDone)},
    {WM_FLASH_PROGRESS, 0, 0, AsHandler(&CUpdatePage::OnFlashProgress)},
    {WM_TOOL_OUTPUT, 0, 0, AsHandler(&CUpdatePage::OnToolOutput)},
    {WM_WORKER_RESULT, 0, 0, AsHandler(&CUpdatePage::OnUpdateResult)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

void UpdateWork(FlashJob& job, const ResultChannel<UpdateResult>& channel) {
    CUpdatePageSink sink(channel);
    auto ended = std::make_unique<UpdateResult>();
    ended->kind = UpdateResult::Kind::kEnded;
    ended->next = CFlashSequence(std::move(job), sink).Run();
    channel.Post(std::move(ended));
}
}  // namespace

void CUpdatePageSink::Post(UpdateResult::Kind kind, Stage stage, Outcome outcome) const {
    auto result = std::make_unique<UpdateResult>();
    result->kind = kind;
    result->stage = stage;
    result->outcome = outcome;
    m_channel.Post(std::move(result));
}

void CUpdatePageSink::ShowOutput(const std::wstring& lines) {
    // Sent: the text lives only until the user-interface thread has shown it.
    SendFromWorker(m_channel.Page(), WM_TOOL_OUTPUT, 0, reinterpret_cast<LPARAM>(lines.c_str()));
}

void CUpdatePageSink::ReportProgress(int report, BarPhase phase) {
    PostFromWorker(m_channel.Page(), WM_FLASH_PROGRESS, static_cast<WPARAM>(report), static_cast<LPARAM>(phase));
}

void CUpdatePageSink::StageReached(Stage stage) { Post(UpdateResult::Kind::kStage, stage); }

void CUpdatePageSink::Failed(Outcome outcome, long long toolExitCode) {
    auto result = std::make_unique<UpdateResult>();
    result->kind = UpdateResult::Kind::kFailed;
    result->stage = Stage::kFailed;
    result->outcome = outcome;
    result->toolExitCode = toolExitCode;
    m_channel.Post(std::move(result));
}

void CUpdatePageSink::ToolsDone() { Post(UpdateResult::Kind::kToolsDone); }

void CUpdatePageSink::Completed() { Post(UpdateResult::Kind::kCompleted); }

CUpdatePage::CUpdatePage(UpdateRun& run, WizardHost& host) : CWizardPage(IDD_UPDATE, run, host) {}

const MessageMap* CUpdatePage::GetMessageMap() const { return &kMap; }

void CUpdatePage::DoDataExchange() {
    BindControl(IDC_UPDATE_PROGRESS, m_progress);
    BindControl(IDC_TOOL_OUTPUT, m_output);
    // The default limit (about 32 K characters) would make the box refuse new lines silently.
    if (HWND box = m_output.GetSafeHwnd()) ::SendMessageW(box, EM_SETLIMITTEXT, 0, 0);
}

BOOL CUpdatePage::OnSetActive() {
    const HWND sheet = GetParentSheet() != nullptr ? GetParentSheet()->GetSafeHwnd() : nullptr;
    SetWizardButtons(0);
    if (HWND cancel = ::GetDlgItem(sheet, IDCANCEL)) ::EnableWindow(cancel, FALSE);
    SetTextFromTable(IDC_UPGRADING, L"upgrading");
    InitProgressBar(IDC_UPDATE_PROGRESS, true);
    SetTitleFromTable(L"upgrade");
    // The failure text of the run the page makes: the flash in a normal run, the injection after it.
    const Outcome failure = m_run.stage == Stage::kImageWritten ? Outcome::kInjectKeyError : Outcome::kUpgradeError;
    m_host.BeginUpdateGuard();
    if (!StartPageWorker(FlashJobFor(m_run, m_host.Strings()), ResultChannel<UpdateResult>(GetSafeHwnd(), WM_WORKER_RESULT),
                         &UpdateWork)) {
        // Nothing was started: the run ends instead of waiting on a page without buttons.
        m_host.EndUpdateGuard();
        m_host.EndRun(failure, Stage::kFailed);
    }
    return CWizardPage::OnSetActive();
}

BOOL CUpdatePage::OnQueryCancel() { return m_host.UpdateRunning() ? FALSE : TRUE; }

LRESULT CUpdatePage::OnUpdateResult(WPARAM, LPARAM lParam) {
    const std::unique_ptr<UpdateResult> result = TakeResultAs<UpdateResult>(lParam);
    if (result == nullptr) return 0;
    switch (result->kind) {
    case UpdateResult::Kind::kStage:
        m_run.stage = result->stage;
        break;
    case UpdateResult::Kind::kFailed:
        m_run.failedToolExitCode = result->toolExitCode;
        m_host.EndRun(result->outcome, Stage::kFailed);
        break;
    case UpdateResult::Kind::kToolsDone:
        m_host.EndToolsGuard();
        break;
    case UpdateResult::Kind::kCompleted:
        OnStepDone(0, 0);
        break;
    case UpdateResult::Kind::kEnded:
        UpdateEnded(result->next);
        break;
    }
    return 0;
}

void CUpdatePage::UpdateEnded(SequenceEnd next) {
    m_host.EndUpdateGuard();
    if (next != SequenceEnd::kAskRestart) return;
    const HWND sheet = GetParentSheet() != nullptr ? GetParentSheet()->GetSafeHwnd() : nullptr;
    const RestartEnd end = RestartAfterFlash(RestartJobFor(m_run, m_host.Strings()), sheet);
    if (end == RestartEnd::kRequested) m_run.restartRequested = true;
    if (WizardClosesAfter(end, m_run.settings.options)) m_host.CloseWizard();
}

LRESULT CUpdatePage::OnFlashProgress(WPARAM wParam, LPARAM lParam) {
    m_progress.SetPos(FlashBarPosition(static_cast<BarPhase>(lParam), static_cast<int>(wParam)));
    return 0;
}

LRESULT CUpdatePage::OnToolOutput(WPARAM, LPARAM lParam) {
    const HWND box = m_output.GetSafeHwnd();
    const auto* text = reinterpret_cast<const wchar_t*>(lParam);
    if (box != nullptr && text != nullptr) AppendToOutputBox(box, text, m_outputLines);
    return 0;
}
