#pragma once
// System facts that this program asks Windows for and that a test machine cannot produce on
// demand. The program always uses the real calls; only the test programs replace an answer.

namespace SystemFacts {
// Whether any network connection is up (IsNetworkAlive).
bool IsNetworkAlive();

namespace Testing {
// 1: connected, 0: not connected, -1: ask the system again.
void SetNetworkAlive(int answer);
}  // namespace Testing
}  // namespace SystemFacts
