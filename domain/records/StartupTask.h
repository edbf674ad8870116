#pragma once
// The start-up task: besides the run-once entry (which Windows runs only when an administrator
// logs on), a Task Scheduler task that starts the continuation at the next boot as SYSTEM,
// before anyone logs on, unattended and without a window. Registered before the flash, removed
// with the update record.
#include <string>

constexpr wchar_t kStartupTaskName[] = L"MorvaneBiosUpgrade Continuation";
// The task's arguments after the program's own full path: the continuation, unattended, no
// window, no restart. Nothing of the user's command line goes into them.
constexpr wchar_t kStartupTaskArguments[] = L"1612 /quiet";

// The task's definition as the Task Scheduler's XML.
std::wstring StartupTaskXml(const std::wstring& programPath);
// Registers the task (replacing one of that name) for the program at `programPath`; false, with
// the failing call recorded (platform/FailedCall.h), when the Task Scheduler refused it.
[[nodiscard]] bool RegisterStartupTask(const std::wstring& programPath);
// Removes the task; nothing when there is none.
void RemoveStartupTask();

// The registered task as the Task Scheduler keeps it.
struct StartupTaskFacts {
    std::wstring path;       // the program it starts
    std::wstring arguments;
    std::wstring userId;     // the account it runs as
    int logonType = 0;       // TASK_LOGON_TYPE
    int runLevel = 0;        // TASK_RUNLEVEL_TYPE
    bool atBoot = false;     // its one trigger is the system's start
    bool enabled = false;
    std::wstring xml;        // the definition as the scheduler keeps it
};
// False when there is no such task (or the Task Scheduler cannot be asked).
[[nodiscard]] bool ReadStartupTask(StartupTaskFacts& facts);
