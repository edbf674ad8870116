#include "wizard/sheet/ExitCodes.h"

#include "domain/files/ProgramFolder.h"
#include "domain/files/RunLog.h"
#include "wizard/sheet/UpdateRun.h"

ExitKind ExitKindOf(int code) {
    switch (code) {
    case ExitCode::kUpToDate:
        return ExitKind::kSuccess;
    case ExitCode::kRestartPending:
    case ExitCode::kRestartRequested:
        return ExitKind::kRestart;
    case ExitCode::kAlreadyRunning:
    case ExitCode::kUserCancel:
        return ExitKind::kRetryLater;
    default:
        break;
    }
    // Battery, network, the server, a transfer, a key injection the record keeps for the next
    // start: the same tablet may well succeed later. Everything else needs someone to look.
    for (Outcome outcome : {Outcome::kLow30Power, Outcome::kLow10Power, Outcome::kNoInternet,
                            Outcome::kManifestDownloadError, Outcome::kBiosDownloadError,
                            Outcome::kBiosChecksumError, Outcome::kInjectKeyError})
        if (OutcomeInfo(outcome).exitCode == code) return ExitKind::kRetryLater;
    return ExitKind::kFailed;
}

const wchar_t* ExitKindName(ExitKind kind) {
    switch (kind) {
    case ExitKind::kSuccess: return L"success";
    case ExitKind::kRestart: return L"restart";
    case ExitKind::kRetryLater: return L"retry later";
    case ExitKind::kFailed: return L"failed";
    }
    return L"failed";
}

int RunExitCode(const UpdateRun& run) {
    if (run.resultOnly) return run.resultExitCode;
    switch (run.stage) {
    case Stage::kUpToDate:
        return ExitCode::kUpToDate;
    case Stage::kImageWritten:
        // After the restart the key is back: done, unless the user asked for one more restart.
        if (run.continuationRun) return run.restartRequested ? ExitCode::kRestartRequested : ExitCode::kUpToDate;
        // Only a written firmware is an update; a run closed between the offer and the flash is not.
        return run.restartRequested ? ExitCode::kRestartRequested : ExitCode::kRestartPending;
    case Stage::kFailed:
    case Stage::kPostponed:
        return OutcomeInfo(run.outcome).exitCode;
    case Stage::kStart:
    case Stage::kUpdateFound:
    case Stage::kKeySaved:
        break;
    }
    // Closed before an outcome: by the user, or by the system in an unattended run.
    return run.settings.options.quiet ? ExitCode::kOtherEnd : ExitCode::kUserCancel;
}

std::wstring LastRunResultName(const UpdateRun& run) {
    switch (run.stage) {
    case Stage::kStart:
        return L"ended";
    case Stage::kUpToDate:
        return run.outsideRollout ? L"outside_rollout" : L"up_to_date";
    case Stage::kFailed:
    case Stage::kPostponed: {
        const wchar_t* name = OutcomeInfo(run.outcome).textName;
        return name != nullptr ? name : L"ended";
    }
    case Stage::kUpdateFound:
    case Stage::kKeySaved:
        return L"ended";
    case Stage::kImageWritten:
        if (run.continuationRun) return L"updated";
        return run.restartRequested ? L"restart_requested" : L"restart_pending";
    }
    return L"ended";
}

bool RunOfResultName(const std::wstring& name, Stage& stage, Outcome& outcome) {
    if (name == L"updated") {
        stage = Stage::kImageWritten;
        outcome = Outcome::kNone;
        return true;
    }
    size_t count = 0;
    const OutcomeEntry* table = OutcomeTable(count);
    for (size_t i = 0; i < count; ++i)
        if (table[i].textName != nullptr && name == table[i].textName) {
            stage = Stage::kFailed;
            outcome = table[i].outcome;
            return true;
        }
    return false;
}

LastRunResult LastRunOf(const UpdateRun& run) {
    LastRunResult last;
    last.result = LastRunResultName(run);
    last.installedVersion = run.installedAtStart;
    // Up to date, the offer names the installed release; only a release this tablet waits for is a target.
    if (run.stage != Stage::kUpToDate || run.outsideRollout) last.targetVersion = run.offer.target;
    last.exitCode = RunExitCode(run);
    last.firmwareDate = run.firmwareDateAtStart;
    last.programVersion = ProgramVersion();
    if (run.stage == Stage::kFailed) last.toolExitCode = run.failedToolExitCode;
    last.logPath = RunLogFile();
    last.runId = run.runId;
    return last;
}
