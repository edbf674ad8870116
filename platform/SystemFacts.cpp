#include "platform/SystemFacts.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/SystemLibrary.h"

namespace {
std::atomic<int> g_networkAnswer{-1};

// Replacements live behind one lock: a worker may ask while a test swaps them.
std::mutex g_replacementsLock;
std::function<bool(UINT, DWORD)> g_restartRequest;

template <class Function>
Function Replacement(const Function& replacement) {
    std::lock_guard<std::mutex> lock(g_replacementsLock);
    return replacement;
}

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

bool SystemFacts::RequestRestart(UINT flags, DWORD reason) {
    if (const auto replacement = Replacement(g_restartRequest)) return replacement(flags, reason);
    return ::ExitWindowsEx(flags, reason) != FALSE;
}

void SystemFacts::Testing::SetNetworkAlive(int answer) { g_networkAnswer = answer; }

void SystemFacts::Testing::OnRestartRequest(std::function<bool(UINT, DWORD)> handler) {
    std::lock_guard<std::mutex> lock(g_replacementsLock);
    g_restartRequest = std::move(handler);
}
