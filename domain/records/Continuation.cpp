#include "domain/records/Continuation.h"

#include <cwchar>

#include "domain/files/ProgramFolder.h"
#include "domain/records/StartupTask.h"
#include "domain/records/UpdateRecord.h"
#include "platform/FailedCall.h"
#include "platform/Holders.h"
#include "platform/SystemFacts.h"

namespace {
// "Hardware: Maintenance (Planned)", the system's own reason nearest a firmware update: the event
// log and fleet reports then show a planned restart, not an upgrade of Windows or a failure.
constexpr DWORD kPlannedFirmwareUpdate =
    SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_HARDWARE | SHTDN_REASON_MINOR_MAINTENANCE;
}  // namespace

void ClearRunOnceEntry() {
    UniqueHKey runOnce;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, KEY_WRITE | kMachineView, runOnce.Put()) == ERROR_SUCCESS)
        ::RegDeleteValueW(runOnce.Get(), kRunOnceValue);
}

bool ReadRunOnceEntry(std::wstring& command) {
    UniqueHKey runOnce;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, KEY_QUERY_VALUE | kMachineView, runOnce.Put()) != ERROR_SUCCESS)
        return false;
    wchar_t text[2048] = {};
    DWORD type = 0;
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    if (::RegQueryValueExW(runOnce.Get(), kRunOnceValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    command.assign(text, wcsnlen(text, bytes / sizeof(wchar_t)));
    return true;
}

void LeaveResultForLogon(unsigned long long runId) {
    if (!WriteResultForLogon(runId)) return;
    SaveRunOnceEntry();
}

std::wstring RunOnceCommand(const std::wstring& programPath, const std::wstring& options) {
    return L"\"" + programPath + L"\" 1612" + options;
}

void SaveRunOnceEntry(const std::wstring& options) {
    // A cut path would start something else at the next logon.
    std::wstring program;
    if (!FullProgramPath(program)) return;
    const std::wstring command = RunOnceCommand(program, options);
    // Created when missing: a system without the key still runs entries put there.
    UniqueHKey runOnce;
    // In the machine view, where it is read and cleared: whichever wizard runs next finds it.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | kMachineView,
                          nullptr, runOnce.Put(), nullptr) != ERROR_SUCCESS)
        return;
    ::RegSetValueExW(runOnce.Get(), kRunOnceValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
}

bool SaveContinuationStarts(const std::wstring& options) {
    SaveRunOnceEntry(options);
    std::wstring program;
    return FullProgramPath(program) ? RegisterStartupTask(program) : CallFailed(L"GetModuleFileNameW", ERROR_FILENAME_EXCED_RANGE);
}

void ClearContinuationStarts() {
    ClearRunOnceEntry();
    RemoveStartupTask();
}

bool RestartSystem() noexcept {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put())) return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) return false;
    // An account without the privilege shows only in the last error (ERROR_NOT_ALL_ASSIGNED) of a
    // call that succeeds, so no older error may linger there.
    ::SetLastError(ERROR_SUCCESS);
    if (!::AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr) ||
        ::GetLastError() != ERROR_SUCCESS)
        return false;
    return SystemFacts::RequestRestart(EWX_REBOOT, kPlannedFirmwareUpdate);
}
