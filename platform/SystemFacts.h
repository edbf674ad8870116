#pragma once
// System facts that this program asks Windows for and that a test machine cannot produce on
// demand. The program always uses the real calls; only the test programs replace an answer.
#include <windows.h>

#include <functional>

namespace SystemFacts {
// Whether any network connection is up (IsNetworkAlive).
bool IsNetworkAlive();

// Asks the system to restart (ExitWindowsEx); true when the request was accepted.
bool RequestRestart(UINT flags, DWORD reason);

namespace Testing {
// 1: connected, 0: not connected, -1: ask the system again.
void SetNetworkAlive(int answer);
// Receives every restart request instead of the system; an empty function restores the real call.
void OnRestartRequest(std::function<bool(UINT flags, DWORD reason)> handler);
}  // namespace Testing
}  // namespace SystemFacts
