#include "wizard/flashing/RestartStep.h"

#include "domain/files/RunLog.h"
#include "domain/records/Continuation.h"
#include "domain/reports/RunReports.h"
#include "domain/strings/StringTable.h"
#include "wizard/sheet/ExitCodes.h"

bool AskRestart(HWND owner, const std::wstring& question) {
    // The wizard's title says which program asks.
    constexpr int kCaptionLength = 256;
    wchar_t caption[kCaptionLength] = {};
    if (owner != nullptr) ::GetWindowTextW(owner, caption, kCaptionLength);
    return ::MessageBoxW(owner, question.c_str(), caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

RestartJob RestartJobFor(const UpdateRun& run, const CStringTable& strings) {
    RestartJob job;
    job.options = run.settings.options;
    strings.Lookup(L"query_system_reboot", job.question);
    job.lastRun = LastRunOf(run);
    job.reportUrl = run.settings.reportUrl;
    return job;
}

RestartEnd RestartAfterFlash(const RestartJob& job, HWND owner) {
    const RunOptions& options = job.options;
    const bool restart = options.quiet ? options.restart : AskRestart(owner, job.question);
    const auto keepResult = [&job](const wchar_t* name, int code) {
        LastRunResult last = job.lastRun;
        last.result = name;
        last.exitCode = code;
        WriteLastRunResult(last);
        return last;
    };
    if (!restart) {
        const int code = ExitCode::kRestartPending;
        WriteRunLog(L"Firmware written; the restart is left for later; exit code " + std::to_wstring(code));
        // Declined: the record and the run-once entry stay for the next start or logon.
        keepResult(L"restart_pending", ExitCode::kRestartPending);
        return RestartEnd::kLeftForLater;
    }
    // The restart may end this process at any moment once asked for: the result is kept first.
    // So is its report: sent as the wizard closes if the restart leaves it time, else by the next run.
    (void)KeepRunReport(job.reportUrl, keepResult(L"restart_requested", ExitCode::kRestartRequested));
    const bool requested = RestartSystem();
    WriteRunLog(requested ? L"Firmware written; restart requested" : L"Firmware written; the restart request was refused");
    // A refused request leaves the wizard open with a user (closing it keeps the result); the
    // next start continues from the record.
    if (!requested) keepResult(L"restart_pending", ExitCode::kRestartPending);
    WriteRunLog(L"Exit code " + std::to_wstring(requested ? ExitCode::kRestartRequested : ExitCode::kRestartPending));
    return requested ? RestartEnd::kRequested : RestartEnd::kRefused;
}

bool WizardClosesAfter(RestartEnd end, const RunOptions& options) {
    return options.quiet || end == RestartEnd::kLeftForLater;
}
