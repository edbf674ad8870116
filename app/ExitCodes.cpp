#include "app/ExitCodes.h"

#include "app/UpdateRun.h"

int RunExitCode(Stage stage, Outcome outcome, bool restartRequested) {
    if (stage == Stage::kUpToDate) return ExitCode::kUpToDate;
    // Only a written firmware is an update; a run closed between the offer and the flash is not.
    if (stage == Stage::kImageWritten) return restartRequested ? ExitCode::kRestartRequested : ExitCode::kRestartPending;
    if (stage == Stage::kFailed || stage == Stage::kPostponed) return OutcomeInfo(outcome).exitCode;
    return ExitCode::kOtherEnd;
}
