#pragma once
// The simulated tablet that the stand-in firmware tools act on: "tablet.txt" beside them, plain
// lines "key=value". The tools read their behaviour from it and leave records of what they did;
// tests write the starting state and read the records.
#include <string>
#include <utility>
#include <vector>

using TabletState = std::vector<std::pair<std::string, std::string>>;

// The state in the folder's "tablet.txt"; empty when the file is missing.
TabletState ReadTabletFile(const std::wstring& folder);
void WriteTabletFile(const std::wstring& folder, const TabletState& state);

// The last value of the key; empty when it is absent.
std::string TabletValue(const TabletState& state, const std::string& key);
// Replaces the key's first value, or adds the key at the end.
void SetTabletValue(TabletState& state, const std::string& key, const std::string& value);

// The name of the event that a stand-in tool in `folder` sets when it reaches `what` ("gate",
// "grandchild"), for a test that made the event to wait on.
std::wstring StandInSignalName(const std::wstring& folder, const std::string& what);

// Two upper-case hexadecimal digits a byte, and back (pairs of digits; anything else is skipped).
std::string HexOfBytes(const std::string& bytes);
std::string BytesOfHex(const std::string& hex);
