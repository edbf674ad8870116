#pragma once
// What a start does, decided before the wizard shows anything: which pages it shows, what of the
// machine's update record the run takes, and which argument the run counts as.
#include <string>
#include <vector>

#include "domain/records/UpdateMachine.h"
#include "domain/records/UpdateRecord.h"
#include "wizard/sheet/UpdateRun.h"
#include "wizard/startup/RunOptions.h"

// What the program was started with.
struct StartRequest {
    RunOptions options;
    int resumeArg = 0;  // 0: none; 1612 from the run-once entry, or as typed
};

enum class StartPages {
    kNone,          // no wizard: the application says what it found (a flash still running, a restart pending)
    kWizard,        // the six pages of a normal run
    kContinuation,  // the update page and the finish page: the key goes back
    kResult,        // the finish page alone: the result the continuation at boot left, nothing changed
};

// What a start finds of the unattended continuation that the start-up task runs at boot.
struct LogonFacts {
    // The run-once entry is there and names a run with a user (no /quiet, no /passive).
    bool attendedEntry = false;
    // The run whose result the continuation at boot left for the logon (its RunId); 0: none.
    unsigned long long resultForLogon = 0;
    LastRunResult lastRun;  // the machine's LastRun, read when a result is left
};

struct StartPlan {
    StartKind start = StartKind::kNormal;
    int resumeArg = 0;            // as the run counts it: 0 for a normal run
    bool letRecordGo = false;     // the record and the run-once entry are cleared before anything else
    StartPages pages = StartPages::kWizard;
    Stage stage = Stage::kStart;  // kImageWritten: the firmware is written already
    bool continuationRun = false;
    UpdateRecord record;          // the record the run keeps (none once let go)
    // Taken from the record: the release a retry or a continuation is about.
    std::wstring targetVersion;
    std::wstring targetDate;
    std::wstring installedVersion;
    std::wstring keyFile;         // the key file the continuation puts back; empty: the setting's
    std::vector<std::wstring> notes;  // for the run log, in order
    // kResult: what the finish page shows and the code the run ends with.
    Outcome outcome = Outcome::kNone;
    int resultExitCode = 0;
    // An unattended continuation of an update a user started: it leaves its result for the logon.
    bool leaveResultForLogon = false;
    bool letResultGo = false;  // the result left for the logon is removed before anything else
};

// The plan for a start whose record (when `recordFound`) the state machine judged `start`. A result
// left for the logon is shown only to a continuation start with a user, with no record, when it is
// still the machine's last run; whatever the start, it is let go.
StartPlan PlanStart(StartKind start, bool recordFound, const UpdateRecord& record, int resumeArg,
                    const RunOptions& options = RunOptions(), const LogonFacts& logon = LogonFacts());

// Reads the machine (an earlier version's record moved first, the record, the key file it binds),
// decides, and carries out what the plan lets go. `toolFolder` holds the key file.
StartPlan PrepareStart(const StartRequest& request, const std::wstring& toolFolder);
