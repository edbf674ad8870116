#pragma once
// The installed firmware's release date and version as a run last named them, in the user's
// profile (section "BiosUpgrade": "BiosReleaseDate", "BiosVersion"): the lookup records the
// firmware it named, the flash the one it wrote. Where it lives is read on the window thread, so
// that a worker writes it without the application object.
#include <string>

struct RecordedBiosInfo {
    std::wstring date;
    std::wstring version;
};

// The section's key under HKEY_CURRENT_USER; empty when the program has no profile.
std::wstring RecordedBiosInfoKey();
// The pair back; an absent value reads as empty.
RecordedBiosInfo LoadRecordedBiosInfo();
// Writes the pair under `key` (nothing when it is empty); from any thread.
void SaveRecordedBiosInfo(const std::wstring& key, const std::wstring& date, const std::wstring& version);
