#include "wizard/sheet/ExitCodes.h"

#include "wizard/sheet/UpdateRun.h"

int RunExitCode(Stage stage, Outcome outcome, bool restartRequested) {
    if (stage == Stage::kUpToDate) return ExitCode::kUpToDate;
    // Only a written firmware is an update; a run closed between the offer and the flash is not.
    if (stage == Stage::kImageWritten) return restartRequested ? ExitCode::kRestartRequested : ExitCode::kRestartPending;
    if (stage == Stage::kFailed || stage == Stage::kPostponed) return OutcomeInfo(outcome).exitCode;
    return ExitCode::kOtherEnd;
}

std::wstring LastRunResultName(const UpdateRun& run) {
    switch (run.stage) {
    case Stage::kStart:
        return {};
    case Stage::kUpToDate:
        return L"up_to_date";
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
