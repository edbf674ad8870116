#include "platform/SystemFacts.h"

#include <windows.h>

#include <atomic>

namespace {
std::atomic<int> g_networkAnswer{-1};

using IsNetworkAliveFn = BOOL(WINAPI*)(LPDWORD);
}  // namespace

bool SystemFacts::IsNetworkAlive() {
    const int answer = g_networkAnswer.load();
    if (answer >= 0) return answer != 0;
    // Loaded by name from the system folder: the 32-bit MinGW runtime has no import library for it.
    HMODULE sensapi = ::LoadLibraryExW(L"sensapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (sensapi == nullptr) return false;
    auto isAlive = reinterpret_cast<IsNetworkAliveFn>(
        reinterpret_cast<void*>(::GetProcAddress(sensapi, "IsNetworkAlive")));
    DWORD flags = 0;
    const bool alive = isAlive != nullptr && isAlive(&flags) != FALSE;
    ::FreeLibrary(sensapi);
    return alive;
}

void SystemFacts::Testing::SetNetworkAlive(int answer) { g_networkAnswer = answer; }
