#include "platform/SystemFacts.h"

#include <windows.h>

#include <atomic>

#include "platform/SystemLibrary.h"

namespace {
std::atomic<int> g_networkAnswer{-1};

using IsNetworkAliveFn = BOOL(WINAPI*)(LPDWORD);
}  // namespace

bool SystemFacts::IsNetworkAlive() {
    const int answer = g_networkAnswer.load();
    if (answer >= 0) return answer != 0;
    // From the system folder at run time: not a known DLL, and the 32-bit MinGW runtime has no
    // import library for it.
    static const auto isAlive = SystemFunction<IsNetworkAliveFn>(L"sensapi.dll", "IsNetworkAlive");
    DWORD flags = 0;
    return isAlive != nullptr && isAlive(&flags) != FALSE;
}

void SystemFacts::Testing::SetNetworkAlive(int answer) { g_networkAnswer = answer; }
