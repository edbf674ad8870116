#pragma once
// The exit codes of an unattended (/quiet) run, listed in the README. A run with a user ends
// with 0, unless its command line had a switch the program does not know (1639). Each failure's
// own code is in the outcome table (wizard/sheet/Outcome.cpp).
#include <string>

#include "wizard/sheet/Outcome.h"

enum class Stage;

namespace ExitCode {
constexpr int kUpToDate = 0;             // nothing to update
constexpr int kRestartPending = 3010;    // updated; a restart is still needed
constexpr int kRestartRequested = 1641;  // updated; the restart was requested
constexpr int kOtherEnd = 1603;          // ended for a reason without a code of its own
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

// The code of a run that ended on the finish page or was closed: from how far it came, the
// outcome that ended it, and whether the restart was requested.
int RunExitCode(Stage stage, Outcome outcome, bool restartRequested);

struct UpdateRun;
// The name under which the machine keeps a run's result for deployment tools: the failure's text
// name, or "up_to_date", "restart_pending", "restart_requested", "updated", "ended" (closed
// before an outcome). Empty for a run that never got past the lookup, which leaves none.
std::wstring LastRunResultName(const UpdateRun& run);
