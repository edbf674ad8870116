// Started by the continuation tests from folders of their making, with the command line a
// run-once entry would use: prints the path the program records for itself and the argument it
// sees. With "shutdown-privilege-removed" it first takes the shutdown privilege out of its own
// token and prints what a restart request then does.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "domain/files/ProgramFolder.h"
#include "domain/records/Continuation.h"
#include "domain/records/ResumeArgument.h"
#include "platform/Holders.h"
#include "platform/SystemFacts.h"
#include "support/ProbeFields.h"

namespace {
bool RemoveShutdownPrivilege() {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put())) return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_REMOVED;
    return ::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) &&
           ::AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr) &&
           ::GetLastError() == ERROR_SUCCESS;
}
}  // namespace

int wmain() {
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    UniqueLocal argumentsHolder(arguments);
    if (count >= 2 && std::wstring(arguments[1]) == L"shutdown-privilege-removed") {
        bool requested = false;
        SystemFacts::Testing::OnRestartRequest([&requested](UINT, DWORD) { return requested = true; });
        PrintField("removed", RemoveShutdownPrivilege() ? L"1" : L"0");
        PrintField("restart", RestartSystem() ? L"1" : L"0");
        PrintField("requested", requested ? L"1" : L"0");
    } else {
        std::wstring path;
        PrintField("found", FullProgramPath(path) ? L"1" : L"0");
        PrintField("path", path);
        PrintField("resumeArg", std::to_wstring(ResumeArgumentFrom(::GetCommandLineW())));
        PrintField("arguments", std::to_wstring(count));
    }
    std::fflush(stdout);
    return 0;
}
