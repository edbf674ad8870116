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

struct UpdateRecord;
// The version the tablet runs at a start whose firmware reports `date`: the target of the update
// record when it is the target's date (the flash took), the version an earlier run recorded for
// that date, the version the record's flash started from (the old firmware still runs), else the
// date in parentheses; empty when no date was read. The lookup names it anew from the manifest.
std::wstring InstalledVersionAtStart(const std::wstring& date, const UpdateRecord& record,
                                     const RecordedBiosInfo& recorded);
