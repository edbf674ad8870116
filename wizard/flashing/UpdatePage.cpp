/*
 * Runs the update on a worker thread and shows it on the wizard page. Activating the page starts
 * UpdateWork, whose sink turns the sequence's calls into window messages: tool output is sent, so
 * the worker waits until the box has taken it, while progress and results are posted. The handlers
 * run on the window thread, where they update the run, the guards and the controls without a lock.
 * The update guard goes up before the worker starts and comes down with the kEnded result, which
 * also leads to the restart step.
 */
#include "wizard/flashing/UpdatePage.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "domain/records/Continuation.h"
#include "domain/strings/FormatTemplate.h"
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
    {WM_TIMER, 0, 0, AsHandler(&CUpdatePage::OnTimer)},
    {WM_WORKER_RESULT, 0, 0, AsHandler(&CUpdatePage::OnUpdateResult)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

constexpr UINT_PTR kElapsedTimer = 1;

// The job is moved into the sequence, so nothing here may read it after that. kEnded is posted
// once Run has returned, behind the results the sink posted through the same channel, so the page
// handles a stage or a failure before it drops the update guard.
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

// A negative report survives the trip: -1 widens to all one bits in the WPARAM, and the cast to
// int in OnFlashProgress gives -1 again.
void CUpdatePageSink::ReportProgress(int report, BarPhase phase) {
    PostFromWorker(m_channel.Page(), WM_FLASH_PROGRESS, static_cast<WPARAM>(report), static_cast<LPARAM>(phase));
}

void CUpdatePageSink::StageReached(Stage stage) { Post(UpdateResult::Kind::kStage, stage); }

// Builds its result itself because Post carries no tool details. The line is copied, since the
// page reads it only after this call has returned.
void CUpdatePageSink::Failed(Outcome outcome, long long toolExitCode, const std::wstring& toolLine) {
    auto result = std::make_unique<UpdateResult>();
    result->kind = UpdateResult::Kind::kFailed;
    result->stage = Stage::kFailed;
    result->outcome = outcome;
    result->toolExitCode = toolExitCode;
    result->toolLine = toolLine;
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
    // Raised before the worker exists, so no tool runs unguarded. UpdateEnded takes it down again,
    // or the branch below when no worker started.
    m_host.BeginUpdateGuard();
    if (!StartPageWorker(FlashJobFor(m_run, m_host.Strings()), ResultChannel<UpdateResult>(GetSafeHwnd(), WM_WORKER_RESULT),
                         &UpdateWork)) {
        // Nothing was started: the run ends instead of waiting on a page without buttons.
        m_host.EndUpdateGuard();
        m_host.EndRun(failure, Stage::kFailed);
    }
    return CWizardPage::OnSetActive();
}

// Closing is refused while the host counts an update as running; the disabled Cancel button alone
// would not stop other ways of closing the sheet.
BOOL CUpdatePage::OnQueryCancel() { return m_host.UpdateRunning() ? FALSE : TRUE; }

LRESULT CUpdatePage::OnUpdateResult(WPARAM, LPARAM lParam) {
    const std::unique_ptr<UpdateResult> result = TakeResultAs<UpdateResult>(lParam);
    if (result == nullptr) return 0;
    switch (result->kind) {
    case UpdateResult::Kind::kStage:
        m_run.stage = result->stage;
        break;
    case UpdateResult::Kind::kFailed:
        // Stored before EndRun, so the run already holds the tool's exit code and last line when
        // it ends.
        m_run.failedToolExitCode = result->toolExitCode;
        m_run.failedToolLine = result->toolLine;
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

// The guard ends before the restart step, whose question can hold this call until the user
// answers. The bar and the clock are stopped first too, so neither keeps moving behind the
// question.
void CUpdatePage::UpdateEnded(SequenceEnd next) {
    m_host.EndUpdateGuard();
    ShowAlive(false);
    StopElapsed();
    if (next != SequenceEnd::kAskRestart) return;
    const HWND sheet = GetParentSheet() != nullptr ? GetParentSheet()->GetSafeHwnd() : nullptr;
    const RestartEnd end = RestartAfterFlash(RestartJobFor(m_run, m_host.Strings()), sheet);
    if (end == RestartEnd::kRequested) m_run.restartRequested = true;
    if (WizardClosesAfter(end, m_run.settings.options)) m_host.CloseWizard();
}

LRESULT CUpdatePage::OnFlashProgress(WPARAM wParam, LPARAM lParam) {
    const auto phase = static_cast<BarPhase>(lParam);
    const int report = static_cast<int>(wParam);
    if (phase == BarPhase::kFlash && report == kNotMeasured) {
        ShowAlive(true);
        return 0;
    }
    ShowAlive(false);
    // The clock stops at 100, or in UpdateEnded for a run that never got there; killing the timer
    // a second time does no harm.
    if (phase == BarPhase::kFlash && report == 100) StopElapsed();
    // The bar never moves back: at 40, a report that maps to 30 leaves it at 40. ShowAlive(false)
    // has to come first, as it restores the position that is compared here.
    m_progress.SetPos(std::max(m_progress.GetPos(), FlashBarPosition(phase, report)));
    return 0;
}

void CUpdatePage::ShowAlive(bool alive) {
    const HWND bar = m_progress.GetSafeHwnd();
    // Repeated reports of the same kind end here, so the marquee is not restarted by each one.
    if (bar == nullptr || alive == m_marquee) return;
    m_marquee = alive;
    // Read before the style changes, because the bar is set up anew when the marquee ends and the
    // position is then put back.
    const int position = m_progress.GetPos();
    const LONG_PTR style = ::GetWindowLongPtrW(bar, GWL_STYLE);
    ::SetWindowLongPtrW(bar, GWL_STYLE, alive ? style | PBS_MARQUEE : style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    ::SendMessageW(bar, PBM_SETMARQUEE, alive ? TRUE : FALSE, 0);
    if (!alive) {
        InitProgressBar(IDC_UPDATE_PROGRESS, false);
        m_progress.SetPos(position);
    }
    // Zero means the clock has not started. A later return to the marquee keeps the first start
    // time, so the elapsed time runs on instead of beginning again.
    if (alive && m_flashStart == 0) {
        m_flashStart = ::GetTickCount64();
        ::SetTimer(GetSafeHwnd(), kElapsedTimer, 1000, nullptr);
        ShowElapsed();
    }
}

void CUpdatePage::StopElapsed() {
    ::KillTimer(GetSafeHwnd(), kElapsedTimer);
}

void CUpdatePage::ShowElapsed() const {
    // Minutes are not carried into hours: 754 seconds show as 12:34 and 3725 seconds as 62:05.
    const ULONGLONG seconds = (::GetTickCount64() - m_flashStart) / 1000;
    wchar_t time[32] = {};
    ::swprintf(time, 32, L"%llu:%02llu", seconds / 60, seconds % 60);
    SetDlgItemText(IDC_FLASH_ELAPSED, FormatTemplate(Text(L"flash_elapsed"), {time}));
}

LRESULT CUpdatePage::OnTimer(WPARAM wParam, LPARAM) {
    if (wParam == kElapsedTimer) ShowElapsed();
    return 0;
}

LRESULT CUpdatePage::OnToolOutput(WPARAM, LPARAM lParam) {
    const HWND box = m_output.GetSafeHwnd();
    const auto* text = reinterpret_cast<const wchar_t*>(lParam);
    // m_outputLines must be the same object for each call, since it remembers where the box's
    // lines end. Text changed elsewhere is noticed only by a different length, so other code
    // should not write to this box.
    if (box != nullptr && text != nullptr) AppendToOutputBox(box, text, m_outputLines);
    return 0;
}
