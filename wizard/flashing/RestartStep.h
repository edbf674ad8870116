#pragma once
// After the firmware is written, on the window thread: the restart question (unattended, the
// switches answer it), the last run's result kept before the request, and the request itself.
#include <windows.h>

#include <string>

#include "wizard/sheet/UpdateRun.h"

class CStringTable;

struct RestartJob {
    RunOptions options;
    std::wstring question;  // "query_system_reboot"
    LastRunResult lastRun;  // the run's result as it stands; the step sets its name and code
    std::wstring reportUrl;  // "report_url"
};

RestartJob RestartJobFor(const UpdateRun& run, const CStringTable& strings);

enum class RestartEnd {
    kLeftForLater,  // declined, or unattended without /restart: the record waits for the next start
    kRequested,     // the system took the request
    kRefused,       // asked for, but the system refused it
};

// The restart question in a Yes/No box over `owner`, titled like the owner; true for Yes.
bool AskRestart(HWND owner, const std::wstring& question);

// Asks (a box owned by `owner`) unless unattended, keeps the result, then requests the restart.
RestartEnd RestartAfterFlash(const RestartJob& job, HWND owner);

// Whether the wizard then closes by itself: unattended nobody would close it, and a user who
// declined has nothing more to do in it. A user whose restart was requested waits for it there.
bool WizardClosesAfter(RestartEnd end, const RunOptions& options);
