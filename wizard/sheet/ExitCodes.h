#pragma once
// The exit codes, listed in the README with what a deployment tool makes of each. A run with a
// user ends with the same code as an unattended one, but for its own cancel (1602). Each
// failure's own code is in the outcome table (wizard/sheet/Outcome.cpp).
#include <string>

#include "domain/records/UpdateRecord.h"
#include "wizard/sheet/Outcome.h"

enum class Stage;

namespace ExitCode {
constexpr int kUpToDate = 0;             // nothing to update
constexpr int kRestartPending = 3010;    // updated; a restart is still needed
constexpr int kRestartRequested = 1641;  // updated; the restart was requested
constexpr int kOtherEnd = 1603;          // ended for a reason without a code of its own
constexpr int kUserCancel = 1602;        // the user cancelled or chose "not now"
constexpr int kAlreadyRunning = 1618;    // another instance runs
constexpr int kInvalidCommandLine = 1639;  // a switch the program does not know
constexpr int kNoProgramFolder = 30;
constexpr int kNoSettings = 31;          // the string table is missing or damaged
constexpr int kNoXmlParser = 32;
constexpr int kUnusableSetting = 33;     // "local_dir": no folder of the program's own, or on a way others could change
constexpr int kUntrustedFolder = 34;     // others can change the program's folder or what is in it
// A file beside the program differs from the one the release pinned: the next of the start-up
// codes, far from Windows Installer's (1600 and up, 3010) that deployment tools already read.
constexpr int kChangedFile = 35;
}  // namespace ExitCode

// What a deployment tool makes of a code: done, done once the tablet restarts, worth another try
// later (power, network, server, another run, the user's "not now"), or failed.
enum class ExitKind { kSuccess, kRestart, kRetryLater, kFailed };
ExitKind ExitKindOf(int code);
// "success", "restart", "retry later", "failed".
const wchar_t* ExitKindName(ExitKind kind);

struct UpdateRun;
// The code of a run that ended on the finish page or was closed: from how far it came, the
// outcome that ended it, whether the restart was requested, whether it was the continuation and
// whether a user was there to close it.
int RunExitCode(const UpdateRun& run);
// The name under which the machine keeps a run's result for deployment tools: the failure's text
// name, or "up_to_date", "outside_rollout" (a release is there, not yet for this tablet),
// "restart_pending", "restart_requested", "updated", "ended" (closed before an outcome).
std::wstring LastRunResultName(const UpdateRun& run);
// The stage and outcome whose finish text a continuation's kept result shows: "updated" or a
// failure's name; false for any other name.
bool RunOfResultName(const std::wstring& name, Stage& stage, Outcome& outcome);

// The run's result as the machine keeps it for deployment tools, with the code the process ends with.
LastRunResult LastRunOf(const UpdateRun& run);
