#pragma once
// The machine's update record: what a firmware write needs to be finished after a restart, a
// crash or a power cut, whoever starts the program next. It lives in HKLM under a key that only
// Administrators and SYSTEM can change, and is written before the flash tool starts.
#include <string>

#include "platform/Holders.h"

enum class UpdatePhase {
    kNone,         // no update under way
    kFlashing,     // the flash tool was started; it may have erased the key, or not have ended
    kWritten,      // the flash tool reported the image written; the restart and the key's return follow
    kKeyRestored,  // the key is proven back; only the clean-up was left
};

struct UpdateRecord {
    UpdatePhase phase = UpdatePhase::kNone;
    std::wstring targetVersion;
    std::wstring targetDate;  // the release date the new firmware reports; empty when unknown
    std::wstring keyFile;     // the saved key's file, a bare name in the program folder
    // When the flash began and when the system it ran in had started (both FILETIME, UTC); 0 when
    // unknown (a record moved from an earlier version's profile).
    unsigned long long flashTime = 0;
    unsigned long long bootTime = 0;
};

// HKLM\SOFTWARE\MorvaneBiosUpgrade: the record below it in "Update", the last run in "LastRun".
constexpr wchar_t kMachineKey[] = L"SOFTWARE\\MorvaneBiosUpgrade";
constexpr wchar_t kUpdateRecordKey[] = L"SOFTWARE\\MorvaneBiosUpgrade\\Update";
constexpr wchar_t kLastRunKey[] = L"SOFTWARE\\MorvaneBiosUpgrade\\LastRun";

// Opens the program's machine key for writing, made with a protected access list for
// Administrators and SYSTEM; one that others could change is deleted with all it holds and made
// anew. False when it cannot be had that way.
[[nodiscard]] bool OpenMachineKey(UniqueHKey& key) noexcept;

// False when there is no record, or the key holding it could be changed by others (then it is
// not believed).
[[nodiscard]] bool ReadUpdateRecord(UpdateRecord& record);
// Replaces the record whole; false when it could not be written.
[[nodiscard]] bool WriteUpdateRecord(const UpdateRecord& record);
// Changes the phase alone.
[[nodiscard]] bool SetUpdatePhase(UpdatePhase phase);
void ClearUpdateRecord();

// A record that an earlier version left in the user's profile (key file and version) becomes the
// machine's, written, and leaves the profile. True when one was moved.
bool MoveProfileRecord();

// The system's start (FILETIME, UTC); 0 when the system does not say.
unsigned long long SystemBootTime();
// Now (FILETIME, UTC).
unsigned long long CurrentFileTime();

// What the last run that got past the lookup ended with, for a deployment tool to read.
struct LastRunResult {
    std::wstring result;  // the failure's text name, or up_to_date, restart_pending, restart_requested, updated, postponed
    std::wstring installedVersion;
    std::wstring targetVersion;
    int exitCode = 0;
};
void WriteLastRunResult(const LastRunResult& result);
// Beside the result, written by the lookup that decided about a release: its rollout share
// ("RolloutShare", per cent) and this machine's place ("RolloutBucket", 0 to 99). They stay for
// the runs after it that do no lookup (the restart, the key's return); a lookup that decided about
// no release removes them.
void WriteLastRunRollout(int share, int bucket);
void ClearLastRunRollout();
