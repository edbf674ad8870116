#pragma once
// The machine's update record: what a firmware write needs to be finished after a restart, a
// crash or a power cut, whoever starts the program next. It lives in HKLM under a key that only
// Administrators and SYSTEM can change, and is written before the flash tool starts.
#include <string>

#include "domain/records/UpdateMachine.h"
#include "platform/Holders.h"

struct UpdateRecord {
    UpdatePhase phase = UpdatePhase::kNone;
    // False when the stored phase could not be understood: `phase` is then what a start takes it for.
    bool phaseUnderstood = true;
    std::wstring targetVersion;
    std::wstring targetDate;  // the release date the new firmware reports; empty when unknown
    std::wstring fromVersion;  // the version the flash started from
    // The release itself, so that a flash cut short is finished with these very bits even when the
    // manifest no longer offers them.
    std::wstring imageUrl;
    std::wstring imageMd5;
    std::wstring imageSha256;
    std::wstring description;
    std::wstring keyFile;    // the saved key's file, a bare name in the program folder
    // SHA-256 (hexadecimal) of the saved key's bytes: a key file counts only when it matches.
    // Empty when the flash went ahead without a key (it had been lost before).
    std::wstring keyDigest;
    std::wstring machineId;  // the machine's MachineGuid when the key was saved; empty when unknown
    unsigned long long flashTime = 0;  // when the flash began (FILETIME, UTC), for the log
    // The mark left in the volatile registry for the flash's boot (gone with the next boot).
    unsigned long long bootMark = 0;
    // The flash tool's process, while it may run: its id and its start (FILETIME).
    unsigned long flashProcessId = 0;
    unsigned long long flashProcessTime = 0;
    // The named job that holds the flash tool and every process it starts; empty when it had none
    // (or an earlier version wrote the record): then the tool's own process is all that is known.
    std::wstring flashJob;
    int injectAttempts = 0;       // injections tried so far
    // The system drive's encryption was suspended with no restart count: it is resumed once the
    // key is back (or given up), after the restart.
    bool encryptionResume = false;
    std::wstring downloadFolder;  // the download folder this update made ready, deleted at its end
    // That folder's volume serial number and its number there: only the very folder is deleted.
    unsigned long downloadFolderVolume = 0;
    unsigned long long downloadFolderId = 0;
};

// HKLM\SOFTWARE\MorvaneBiosUpgrade: the record below it in "Update", the last run in "LastRun",
// the runs before it in "History\<n>".
constexpr wchar_t kMachineKey[] = L"SOFTWARE\\MorvaneBiosUpgrade";
constexpr wchar_t kUpdateRecordKey[] = L"SOFTWARE\\MorvaneBiosUpgrade\\Update";
constexpr wchar_t kLastRunKey[] = L"SOFTWARE\\MorvaneBiosUpgrade\\LastRun";
constexpr wchar_t kHistoryKey[] = L"SOFTWARE\\MorvaneBiosUpgrade\\History";
// The runs the history keeps, the newest with the highest number; older ones are dropped.
constexpr int kHistoryLength = 20;
// Every machine-wide key is opened in the 64-bit view: the 32-bit program would otherwise be sent
// to WOW6432Node, and a 32-bit and a 64-bit wizard would each keep a record of their own (and a
// run-once entry the other never clears).
constexpr REGSAM kMachineView = KEY_WOW64_64KEY;

// Opens the program's machine key for writing, made with a protected access list for
// Administrators and SYSTEM; one that others could change is deleted with all it holds and made
// anew. False when it cannot be had that way.
[[nodiscard]] bool OpenMachineKey(UniqueHKey& key) noexcept;

// Marks the record: the drive's encryption waits to be resumed after the restart.
[[nodiscard]] bool SetEncryptionResume();

// False when there is no record, or the key holding it could be changed by others (then it is
// not believed). A record that is there is read whatever it holds: a phase it cannot understand
// is taken as PhaseAsRead says, a value missing or of another type reads as empty or 0.
[[nodiscard]] bool ReadUpdateRecord(UpdateRecord& record);
// Replaces the record whole; false when it could not be written.
[[nodiscard]] bool WriteUpdateRecord(const UpdateRecord& record);
// Changes the phase alone.
[[nodiscard]] bool SetUpdatePhase(UpdatePhase phase);
// The flash tool's process and its job, written while it is still suspended.
[[nodiscard]] bool SetFlashProcess(unsigned long processId, unsigned long long startTime,
                                   const std::wstring& jobName = std::wstring());
// Counts one more injection; false when the count could not be kept.
[[nodiscard]] bool CountInjection(int attempts);
// Binds the key file: its digest (and the machine) into the record.
[[nodiscard]] bool BindSavedKey(const std::wstring& keyFile, const std::wstring& keyDigest);
void ClearUpdateRecord();

// Whether a process of the flash the record names still runs: any process of its job, or, when
// the job cannot be asked, the tool's own process (same id, same start).
bool RecordedFlashRuns(const UpdateRecord& record);

// A mark for this boot in a volatile key of the machine key: written before the flash, gone at
// the next start of the system. 0 when it cannot be written.
unsigned long long WriteBootMark();
// Whether the mark is still there: the system has not restarted since it was written.
bool BootMarkStands(unsigned long long mark);
// The previous release marked no boot: it took a flash that began after the system's start (as the
// system reports it) for one of this boot. Its records are read as it read them. False when either
// time is unknown.
bool FlashBeganThisBoot(unsigned long long flashTime);

// Now (FILETIME, UTC).
unsigned long long CurrentFileTime();

// What a run ended with, for a deployment tool to read: in LastRun, and as one entry of the
// history (a run that writes twice, before a restart and as it closes, keeps one entry).
struct LastRunResult {
    std::wstring result;  // the failure's text name, or up_to_date, outside_rollout, restart_pending, restart_requested, updated, ended
    std::wstring installedVersion;  // as the tablet ran it at the start
    std::wstring targetVersion;     // the release the run was about; empty when there was none
    int exitCode = 0;               // what the process returns
    std::wstring firmwareDate;      // the firmware's release date as it reported it at the start
    std::wstring programVersion;
    long long toolExitCode = -1;    // the failing firmware tool's exit code; -1 when no tool failed
    std::wstring logPath;           // the run log's file
    unsigned long long runId = 0;   // the run's start (FILETIME): what tells one run's writes apart
};
void WriteLastRunResult(const LastRunResult& result);
// The last run as LastRun keeps it (its result, target, exit code and run); false when there is
// none or its key could be changed by others.
[[nodiscard]] bool ReadLastRunResult(LastRunResult& result);
// The run whose result the continuation at boot left for the next logon to show ("ResultForLogon"
// in the machine key): its RunId, 0 when none is left.
unsigned long long ReadResultForLogon();
[[nodiscard]] bool WriteResultForLogon(unsigned long long runId);
void ClearResultForLogon();
// Beside the result, written by the lookup that decided about a release: its rollout share
// ("RolloutShare", per cent) and this machine's place ("RolloutBucket", 0 to 99). They stay for
// the runs after it that do no lookup (the restart, the key's return); a lookup that decided about
// no release removes them.
void WriteLastRunRollout(int share, int bucket);
void ClearLastRunRollout();
// Both values as LastRun keeps them; false when either is missing or out of range.
[[nodiscard]] bool ReadLastRunRollout(int& share, int& bucket);
