#pragma once
// What starts the program again after the restart that follows a flash: the run-once entry, and
// the restart itself. The update's own record is the machine's (domain/records/UpdateRecord.h).
#include <windows.h>

#include <string>

constexpr const wchar_t kRunOnceKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const wchar_t kRunOnceValue[] = L"DariviVADU Windows Key";

// The run-once command that starts the program as a continuation: the quoted path, then 1612, then
// the unattended run's options (RunOptionsArguments), so that its continuation is unattended too.
std::wstring RunOnceCommand(const std::wstring& programPath, const std::wstring& options = L"");

// The run-once entry that starts the program at the next logon, whoever logs on. Failures are
// silent: the machine's update record still tells the next start what to do.
void SaveRunOnceEntry(const std::wstring& options = L"");

// Removes the run-once entry.
void ClearRunOnceEntry();
// The run-once entry's command; false when there is none.
[[nodiscard]] bool ReadRunOnceEntry(std::wstring& command);

// What the unattended continuation at boot leaves when the update was started by a user: the run
// to show (UpdateRecord.h's ResultForLogon) and the run-once entry without options, so that an
// administrator's logon shows that result and nothing else.
void LeaveResultForLogon(unsigned long long runId);

// Both ways back after the flash's restart: the run-once entry (with the unattended run's
// options) and the start-up task (domain/records/StartupTask.h), which starts the continuation
// at boot whoever logs on, or nobody. False when the task could not be registered (the failing
// call recorded): the entry alone then brings the key back, at an administrator's logon.
[[nodiscard]] bool SaveContinuationStarts(const std::wstring& options);
// Removes both, with the update record.
void ClearContinuationStarts();

// Enables the shutdown privilege and asks for a planned restart; true when the request was accepted.
[[nodiscard]] bool RestartSystem() noexcept;
