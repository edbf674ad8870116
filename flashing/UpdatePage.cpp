/*
 * Runs the update on a worker thread and shows its course on a wizard page. OnSetActive locks the
 * wizard's buttons, begins the host's update guard and hands the worker an UpdateWork. The
 * sequence there reports through CUpdatePageSink, which turns most reports into window messages,
 * so that m_run and the controls change on the user-interface thread; the guards are ended
 * straight from the worker. BeginUpdateGuard is paired with one EndUpdateGuard, made by the worker
 * or, when none starts, by OnSetActive.
 */
#include "flashing/UpdatePage.h"

#include <commctrl.h>

#include <memory>

#include "app/Messages.h"
#include "flashing/Continuation.h"
#include "platform/PropertySheet.h"
#include "platform/Worker.h"
#include "resources/resource.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_STEP_DONE, 0, 0, AsHandler(&CWizardPage::OnStepDone)},
    {WM_FLASH_PROGRESS, 0, 0, AsHandler(&CUpdatePage::OnFlashProgress)},
    {WM_TOOL_OUTPUT, 0, 0, AsHandler(&CUpdatePage::OnToolOutput)},
    {WM_WORKER_RESULT, 0, 0, AsHandler(&CUpdatePage::OnUpdateResult)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

// The handler reads `stage` for kStage alone and `outcome` for kFailed alone; in the other kinds
// both are only fillers.
struct UpdateResult : WorkerResult {
    enum class Kind { kStage, kFailed, kCompleted, kRestartRequested };
    Kind kind = Kind::kStage;
    Stage stage = Stage::kStart;
    Outcome outcome = Outcome::kNone;
};

struct UpdateWork {
    UpdateWork(FlashJob job, HWND page, HWND sheet, WizardHost& host)
        : sink(page, sheet, host), sequence(std::move(job), sink), host(host) {}
    // Declared before the sequence, which is handed it at construction: members are built in this
    // order and destroyed in reverse.
    CUpdatePageSink sink;
    CFlashSequence sequence;
    WizardHost& host;
};

UINT UpdateThreadProc(void* param) {
    // The thread owns the work from here and deletes it on return, after the last use of `host`.
    const std::unique_ptr<UpdateWork> work(static_cast<UpdateWork*>(param));
    work->sequence.Run();
    work->host.EndUpdateGuard();
    return 0;
}

void PostUpdateResult(HWND page, UpdateResult::Kind kind, Stage stage, Outcome outcome) {
    auto result = std::make_unique<UpdateResult>();
    result->kind = kind;
    result->stage = stage;
    result->outcome = outcome;
    PostResult(page, WM_WORKER_RESULT, std::move(result));
}
}  // namespace

void CUpdatePageSink::ShowOutput(const std::wstring& lines) {
    // Sent: the text lives only until the user-interface thread has shown it.
    SendFromWorker(m_page, WM_TOOL_OUTPUT, 0, reinterpret_cast<LPARAM>(lines.c_str()));
}

void CUpdatePageSink::ReportProgress(int report, BarPhase phase) {
    PostFromWorker(m_page, WM_FLASH_PROGRESS, static_cast<WPARAM>(report), static_cast<LPARAM>(phase));
}

void CUpdatePageSink::StageReached(Stage stage) {
    PostUpdateResult(m_page, UpdateResult::Kind::kStage, stage, Outcome::kNone);
}

void CUpdatePageSink::Failed(Outcome outcome) {
    PostUpdateResult(m_page, UpdateResult::Kind::kFailed, Stage::kFailed, outcome);
}

void CUpdatePageSink::ToolsDone() { m_host.EndToolsGuard(); }

// Asked directly on the worker and not posted, since the sequence needs the answer. The `::` is
// needed because the member's own name hides the free function.
bool CUpdatePageSink::AskRestart(const std::wstring& question) { return ::AskRestart(m_sheet, question); }

void CUpdatePageSink::RestartRequested() {
    PostUpdateResult(m_page, UpdateResult::Kind::kRestartRequested, Stage::kImageWritten, Outcome::kNone);
}

void CUpdatePageSink::Completed() { PostUpdateResult(m_page, UpdateResult::Kind::kCompleted, Stage::kStart, Outcome::kNone); }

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
    auto work = std::make_unique<UpdateWork>(FlashJobFor(m_run, m_host.Strings()), GetSafeHwnd(), sheet, m_host);
    // Ownership moves only once the thread has started: release() keeps this side from deleting
    // what the worker will delete.
    if (StartWorker(&UpdateThreadProc, work.get())) {
        work.release();
    } else {
        // Nothing was started: the run ends instead of waiting on a page without buttons.
        work.reset();
        m_host.EndUpdateGuard();
        m_host.EndRun(failure, Stage::kFailed);
    }
    return CWizardPage::OnSetActive();
}

BOOL CUpdatePage::OnQueryCancel() { return m_host.UpdateRunning() ? FALSE : TRUE; }

LRESULT CUpdatePage::OnUpdateResult(WPARAM, LPARAM lParam) {
    const std::unique_ptr<WorkerResult> owned = TakeResult(lParam);
    // The cast is unchecked, so a WM_WORKER_RESULT sent to this page must carry an UpdateResult
    // and no other kind of WorkerResult.
    const auto* result = static_cast<const UpdateResult*>(owned.get());
    if (result == nullptr) return 0;
    switch (result->kind) {
    case UpdateResult::Kind::kStage:
        m_run.stage = result->stage;
        break;
    case UpdateResult::Kind::kFailed:
        m_host.EndRun(result->outcome, Stage::kFailed);
        break;
    case UpdateResult::Kind::kCompleted:
        // The same handler that WM_STEP_DONE runs, called directly because this is already the
        // user-interface thread.
        OnStepDone(0, 0);
        break;
    case UpdateResult::Kind::kRestartRequested:
        // The kImageWritten that came with this result is not copied: m_run.stage moves only with
        // a kStage result.
        m_run.restartRequested = true;
        break;
    }
    return 0;
}

LRESULT CUpdatePage::OnFlashProgress(WPARAM wParam, LPARAM lParam) {
    // The report and its phase arrive apart and become one bar position only here.
    m_progress.SetPos(FlashBarPosition(static_cast<BarPhase>(lParam), static_cast<int>(wParam)));
    return 0;
}

LRESULT CUpdatePage::OnToolOutput(WPARAM, LPARAM lParam) {
    const HWND box = m_output.GetSafeHwnd();
    const auto* text = reinterpret_cast<const wchar_t*>(lParam);
    if (box != nullptr && text != nullptr) AppendToOutputBox(box, text, m_outputLines);
    return 0;
}
