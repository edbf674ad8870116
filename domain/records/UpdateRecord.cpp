/*
 * Stores in the machine's registry what has to outlive a restart: the record of a firmware update
 * under way, a mark tied to the current boot, the last run's result with a numbered history, and a
 * run id kept for the next logon. Readers open a key directly and believe it only after IsOurKey
 * has passed its owner and access list. Writers that may create keys go through OpenMachineKey,
 * which deletes and rebuilds a machine key that fails that check. WriteUpdateRecord has to come
 * first in an update, because the small setters after it open the existing record and do not
 * create one. Numeric readers answer zero for a missing value, so zero means "none" for ids, times
 * and marks.
 */
#include "domain/records/UpdateRecord.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "domain/discovery/Rollout.h"
#include "domain/flashing/ToolRun.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/FailedCall.h"
#include "platform/Holders.h"

namespace {
// The names are the stored format of the record. A renamed one reads as missing from a record
// already on disk, and a missing phase is taken for an interrupted flash.
constexpr wchar_t kPhaseValue[] = L"Phase";
constexpr wchar_t kTargetVersionValue[] = L"TargetVersion";
constexpr wchar_t kTargetDateValue[] = L"TargetDate";
constexpr wchar_t kKeyFileValue[] = L"KeyFile";
constexpr wchar_t kKeyDigestValue[] = L"KeyDigest";
constexpr wchar_t kMachineIdValue[] = L"MachineId";
constexpr wchar_t kFromVersionValue[] = L"FromVersion";
constexpr wchar_t kImageUrlValue[] = L"ImageUrl";
constexpr wchar_t kImageMd5Value[] = L"ImageMd5";
constexpr wchar_t kImageSha256Value[] = L"ImageSha256";
constexpr wchar_t kDescriptionValue[] = L"Description";
constexpr wchar_t kFlashTimeValue[] = L"FlashTime";
// Used in two keys: the record holds the mark its flash was given, the boot key holds the one that
// stands now.
constexpr wchar_t kBootMarkValue[] = L"BootMark";
constexpr wchar_t kFlashProcessIdValue[] = L"FlashProcessId";
constexpr wchar_t kFlashProcessTimeValue[] = L"FlashProcessTime";
constexpr wchar_t kFlashJobValue[] = L"FlashJob";
constexpr wchar_t kInjectAttemptsValue[] = L"InjectAttempts";
constexpr wchar_t kEncryptionResumeValue[] = L"EncryptionResume";
constexpr wchar_t kDownloadFolderValue[] = L"DownloadFolder";
constexpr wchar_t kDownloadFolderVolumeValue[] = L"DownloadFolderVolume";
constexpr wchar_t kDownloadFolderIdValue[] = L"DownloadFolderId";
// Volatile: the system drops it at its next start, which is what tells a restart from none.
constexpr wchar_t kBootKey[] = L"SOFTWARE\\MorvaneBiosUpgrade\\Boot";
constexpr wchar_t kRolloutShareValue[] = L"RolloutShare";
constexpr wchar_t kRolloutBucketValue[] = L"RolloutBucket";

// ReadString turns down longer values. 16384 bytes are 8192 UTF-16 units, so the description, cut
// to 4000 units by WriteUpdateRecord, takes 8002 bytes with its end and can be read back.
constexpr DWORD kMaxStringBytes = 16384;

// Deletes a machine key with everything below it. RegDeleteTreeW takes no view, so each key is
// opened and deleted by its full path in the machine view: no step depends on the view a relative
// open would take in a 32-bit program.
LSTATUS DeleteMachineTree(const std::wstring& path) {
    // The names are collected before anything is deleted, since deleting during an enumeration by
    // index would shift the remaining subkeys and skip some.
    std::vector<std::wstring> children;
    {
        // The inner block closes this handle before the key itself is deleted; otherwise the key
        // would linger until the last handle to it is gone.
        UniqueHKey key;
        LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                         KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | kMachineView, key.Put());
        if (status != ERROR_SUCCESS) return status;
        wchar_t name[256];  // the longest key name the registry allows, and its end
        for (DWORD index = 0;; ++index) {
            // Set anew in each round: the call takes the buffer's size here and overwrites it with
            // the length of the name it found.
            DWORD length = ARRAYSIZE(name);
            status = ::RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) return status;
            children.emplace_back(name, length);
        }
    }
    // Children go first because RegDeleteKeyExW refuses a key that still has subkeys. The first
    // failure ends the walk, which can leave the tree partly deleted with its root still there.
    for (const std::wstring& child : children) {
        const LSTATUS status = DeleteMachineTree(path + L"\\" + child);
        if (status != ERROR_SUCCESS) return status;
    }
    return ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), kMachineView, 0);
}

// Only a key that nobody else can change is believed: its values decide what runs as administrator.
bool IsOurKey(HKEY key) {
    DWORD size = 0;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // The first call passes no buffer just to learn the size, so "insufficient buffer" is the
    // expected answer. Anything else means the descriptor cannot be read, and the key is not
    // believed.
    if (::RegGetKeySecurity(key, what, nullptr, &size) != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
    std::string buffer(size, '\0');
    if (::RegGetKeySecurity(key, what, &buffer[0], &size) != ERROR_SUCCESS) return false;
    return IsAdminOnlyKeyDescriptor(&buffer[0]);
}

// A new key gets the protected list once more after its creation: not every registry takes the
// one given at creation (Wine gives a new key its default list).
bool Protect(HKEY key, PSECURITY_DESCRIPTOR descriptor) {
    // The owner with it: Wine gives a key whose list alone is set an owner of its own choosing.
    const LSTATUS status = ::RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
    // The descriptor read back decides, not the status of the call. When the call reports success
    // but the key still fails the check, access denied is recorded as the reason.
    return IsOurKey(key) || CallFailed(L"RegSetKeySecurity", status == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : status);
}

// Makes or opens the machine key in at most two rounds. The first accepts an existing key that
// passes IsOurKey or a new one that could be protected; otherwise the whole tree is deleted and
// the second round accepts only a key it created itself. On success the caller owns the open
// handle.
bool CreateOurKey(HKEY& key) {
    UniqueLocal descriptor;
    if (!BuildAdminOnlyDescriptor(AdminOnlyFor::RegistryKey, descriptor)) return CallFailed(L"BuildAdminOnlyDescriptor");
    SECURITY_ATTRIBUTES security = {sizeof(security), descriptor.Get(), FALSE};
    DWORD disposition = 0;
    // The security attributes count only when the key is created. For an existing key the call
    // just opens it as it is, so the disposition chooses between protecting and checking.
    if (!CallSucceeded(L"RegCreateKeyExW", ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, nullptr,
                                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | kMachineView,
                                                             &security, &key,
                                                             &disposition)))
        return false;
    if (disposition == REG_CREATED_NEW_KEY ? Protect(key, descriptor.Get()) : IsOurKey(key)) return true;
    ::RegCloseKey(key);
    key = nullptr;
    // Made by someone else: nothing in it is taken, and it goes before we write.
    if (!CallSucceeded(L"RegDeleteKeyExW", DeleteMachineTree(kMachineKey))) return false;
    if (!CallSucceeded(L"RegCreateKeyExW", ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, nullptr,
                                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | kMachineView,
                                                             &security, &key,
                                                             &disposition)))
        return false;
    // A key that exists again at this point was made by someone else between the deletion and this
    // call. It is refused rather than deleted again, which keeps the attempts bounded.
    if (disposition == REG_CREATED_NEW_KEY ? Protect(key, descriptor.Get()) : CallFailed(L"RegCreateKeyExW", ERROR_ALREADY_EXISTS))
        return true;
    ::RegCloseKey(key);
    key = nullptr;
    return false;
}

// On failure `value` stays as it was, so ReadUpdateRecord can ignore the result and leave the
// field at its default.
bool ReadString(HKEY key, const wchar_t* name, std::wstring& value) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ ||
        bytes > kMaxStringBytes)
        return false;
    // The registry does not promise that a stored string ends with a zero, so one more unit is
    // reserved. Its rounding up also covers an odd size: 5 bytes give 2 + 1 units, which is 6
    // bytes.
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    // `bytes` still holds the size from the first query. A value that grew in between no longer
    // fits, and the read fails instead of returning part of it.
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &bytes) != ERROR_SUCCESS)
        return false;
    // Drops the stored end and whatever follows the first zero: 8 bytes holding "abc" and its zero
    // become a string of length 3.
    buffer.resize(wcsnlen(buffer.c_str(), bytes / sizeof(wchar_t)));
    value = buffer;
    return true;
}

// Missing, of another type and too large for eight bytes all read as 0. A caller that must tell a
// stored zero from a missing value has to query the type itself, as ReadLastRunRollout does.
unsigned long long ReadQword(HKEY key, const wchar_t* name) {
    unsigned long long value = 0;
    DWORD type = 0;
    DWORD bytes = sizeof(value);
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_QWORD)
        return 0;
    return value;
}

DWORD ReadDword(HKEY key, const wchar_t* name) {
    DWORD value = 0;
    DWORD type = 0;
    DWORD bytes = sizeof(value);
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return value;
}

// The size is in bytes and includes the ending zero: "abc" is stored as 8 bytes, an empty string
// as 2.
bool WriteString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return CallSucceeded(L"RegSetValueExW", ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

bool WriteQword(HKEY key, const wchar_t* name, unsigned long long value) {
    return CallSucceeded(L"RegSetValueExW",
                         ::RegSetValueExW(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

bool WriteDword(HKEY key, const wchar_t* name, DWORD value) {
    return CallSucceeded(L"RegSetValueExW",
                         ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

// The registry otherwise writes its changes to disk some time later. The record guards against a
// power loss or a restart soon after, so its writers report success only once this has returned.
bool Flush(HKEY key) { return CallSucceeded(L"RegFlushKey", ::RegFlushKey(key)); }

// The record's key, for a change of some of its values.
bool OpenRecordToChange(UniqueHKey& key) {
    // Opens without creating. With no record the setters therefore fail, instead of leaving a
    // record that holds a single value and would be read as an interrupted flash.
    return CallSucceeded(L"RegOpenKeyExW",
                         ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, 0, KEY_SET_VALUE | kMachineView,
                                         key.Put()));
}

// The subkey of the machine key, made when missing; it inherits the machine key's access list.
bool OpenSubkey(const wchar_t* path, UniqueHKey& subkey) {
    // The handle itself is not used further. Opening it makes sure that the parent is ours before
    // a subkey takes over its access list.
    UniqueHKey machine;
    if (!OpenMachineKey(machine)) return false;
    return CallSucceeded(L"RegCreateKeyExW", ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                               KEY_ALL_ACCESS | kMachineView, nullptr, subkey.Put(),
                                                               nullptr));
}

std::wstring UtcStamp() {
    SYSTEMTIME now = {};
    ::GetSystemTime(&now);
    wchar_t stamp[32] = {};
    ::swprintf(stamp, 32, L"%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
               now.wSecond);
    return stamp;
}

}  // namespace

// More than an open: a machine key that fails the ownership check is deleted with everything under
// it and made anew. Code that only wants to read should open the key directly, as the readers
// below do.
bool OpenMachineKey(UniqueHKey& key) noexcept {
    HKEY opened = nullptr;
    if (!CreateOurKey(opened)) return false;
    key.Reset(opened);
    return true;
}

// False means that there is no record to believe, and `record` is then at its defaults. Both the
// machine key and the record's own key are checked, because a subkey can carry an access list
// different from its parent's.
bool ReadUpdateRecord(UpdateRecord& record) {
    record = UpdateRecord();
    UniqueHKey machine;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ | kMachineView, machine.Put()) != ERROR_SUCCESS ||
        !IsOurKey(machine.Get()))
        return false;
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, 0, KEY_READ | kMachineView, key.Put()) != ERROR_SUCCESS ||
        !IsOurKey(key.Get()))
        return false;
    DWORD phase = 0;
    DWORD type = 0;
    DWORD bytes = sizeof(phase);
    // A stored kNone does not count as understood: the accepted range is kFlashing to
    // kKeyRestored, 1 to 3. A stored 0 or 7, or a value of another type, is thus turned into
    // kFlashing by PhaseAsRead.
    record.phaseUnderstood =
        ::RegQueryValueExW(key.Get(), kPhaseValue, nullptr, &type, reinterpret_cast<BYTE*>(&phase), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && bytes == sizeof(phase) && phase >= static_cast<DWORD>(UpdatePhase::kFlashing) &&
        phase <= static_cast<DWORD>(UpdatePhase::kKeyRestored);
    record.phase = PhaseAsRead(record.phaseUnderstood, static_cast<UpdatePhase>(phase));
    ReadString(key.Get(), kTargetVersionValue, record.targetVersion);
    ReadString(key.Get(), kTargetDateValue, record.targetDate);
    ReadString(key.Get(), kFromVersionValue, record.fromVersion);
    ReadString(key.Get(), kImageUrlValue, record.imageUrl);
    ReadString(key.Get(), kImageMd5Value, record.imageMd5);
    ReadString(key.Get(), kImageSha256Value, record.imageSha256);
    ReadString(key.Get(), kDescriptionValue, record.description);
    ReadString(key.Get(), kKeyFileValue, record.keyFile);
    ReadString(key.Get(), kKeyDigestValue, record.keyDigest);
    ReadString(key.Get(), kMachineIdValue, record.machineId);
    ReadString(key.Get(), kDownloadFolderValue, record.downloadFolder);
    record.downloadFolderVolume = ReadDword(key.Get(), kDownloadFolderVolumeValue);
    record.downloadFolderId = ReadQword(key.Get(), kDownloadFolderIdValue);
    record.flashTime = ReadQword(key.Get(), kFlashTimeValue);
    record.bootMark = ReadQword(key.Get(), kBootMarkValue);
    record.flashProcessId = ReadDword(key.Get(), kFlashProcessIdValue);
    record.flashProcessTime = ReadQword(key.Get(), kFlashProcessTimeValue);
    ReadString(key.Get(), kFlashJobValue, record.flashJob);
    record.injectAttempts = static_cast<int>(ReadDword(key.Get(), kInjectAttemptsValue));
    record.encryptionResume = ReadDword(key.Get(), kEncryptionResumeValue) != 0;
    return true;
}

// Replaces the whole record, so fields left at their defaults overwrite what the setters stored
// earlier. The chain stops at the first failed write, which leaves the phase untouched, and true
// means that everything was written and flushed.
bool WriteUpdateRecord(const UpdateRecord& record) {
    UniqueHKey key;
    if (!OpenSubkey(kUpdateRecordKey, key)) return false;
    // The phase goes last: a record cut short by a power loss keeps the phase before it, or has none.
    return WriteString(key.Get(), kTargetVersionValue, record.targetVersion) &&
           WriteString(key.Get(), kTargetDateValue, record.targetDate) &&
           WriteString(key.Get(), kFromVersionValue, record.fromVersion) &&
           WriteString(key.Get(), kImageUrlValue, record.imageUrl) &&
           WriteString(key.Get(), kImageMd5Value, record.imageMd5) &&
           WriteString(key.Get(), kImageSha256Value, record.imageSha256) &&
           WriteString(key.Get(), kDescriptionValue, record.description.substr(0, 4000)) &&
           WriteString(key.Get(), kKeyFileValue, record.keyFile) &&
           WriteString(key.Get(), kKeyDigestValue, record.keyDigest) &&
           WriteString(key.Get(), kMachineIdValue, record.machineId) &&
           WriteString(key.Get(), kDownloadFolderValue, record.downloadFolder) &&
           WriteDword(key.Get(), kDownloadFolderVolumeValue, record.downloadFolderVolume) &&
           WriteQword(key.Get(), kDownloadFolderIdValue, record.downloadFolderId) &&
           WriteQword(key.Get(), kFlashTimeValue, record.flashTime) &&
           WriteQword(key.Get(), kBootMarkValue, record.bootMark) &&
           WriteDword(key.Get(), kFlashProcessIdValue, record.flashProcessId) &&
           WriteQword(key.Get(), kFlashProcessTimeValue, record.flashProcessTime) &&
           WriteString(key.Get(), kFlashJobValue, record.flashJob) &&
           WriteDword(key.Get(), kInjectAttemptsValue, static_cast<DWORD>(record.injectAttempts)) &&
           WriteDword(key.Get(), kEncryptionResumeValue, record.encryptionResume ? 1 : 0) &&
           WriteDword(key.Get(), kPhaseValue, static_cast<DWORD>(record.phase)) &&
           Flush(key.Get());
}

// Changes the phase alone and keeps the release, the key binding and the process data that the
// next start needs.
bool SetUpdatePhase(UpdatePhase phase) {
    UniqueHKey key;
    if (!OpenRecordToChange(key)) return false;
    return WriteDword(key.Get(), kPhaseValue, static_cast<DWORD>(phase)) && Flush(key.Get());
}

// The status is dropped, so having no record to delete is no error here. The last run's result and
// its history are not part of what is deleted.
void ClearUpdateRecord() {
    DeleteMachineTree(kUpdateRecordKey);
}

// The id goes last. While the stored id is still zero, a write cut short after the job name or the
// time cannot make RecordedFlashRuns compare an id with a start time that does not belong to it.
bool SetFlashProcess(unsigned long processId, unsigned long long startTime, const std::wstring& jobName) {
    UniqueHKey key;
    if (!OpenRecordToChange(key)) return false;
    return WriteString(key.Get(), kFlashJobValue, jobName) && WriteQword(key.Get(), kFlashProcessTimeValue, startTime) &&
           WriteDword(key.Get(), kFlashProcessIdValue, processId) && Flush(key.Get());
}

// Can only set the mark. It goes away with the record, or when WriteUpdateRecord writes the record
// with the field false.
bool SetEncryptionResume() {
    UniqueHKey key;
    if (!OpenRecordToChange(key)) return false;
    return WriteDword(key.Get(), kEncryptionResumeValue, 1) && Flush(key.Get());
}

// `attempts` is the new total, not an amount to add. Flushed before an attempt, it counts even one
// that ends in a crash; with a limit of 3, a stored 3 makes InjectionGivenUp true.
bool CountInjection(int attempts) {
    UniqueHKey key;
    if (!OpenRecordToChange(key)) return false;
    return WriteDword(key.Get(), kInjectAttemptsValue, static_cast<DWORD>(attempts)) &&
           Flush(key.Get());
}

bool BindSavedKey(const std::wstring& keyFile, const std::wstring& keyDigest) {
    UniqueHKey key;
    if (!OpenRecordToChange(key)) return false;
    std::wstring machine;
    // An unreadable machine id is stored as empty instead of failing the binding. A record counts
    // as foreign only when both sides name an identity and these differ, so an empty one does not
    // make it foreign.
    if (!ReadMachineGuid(machine)) machine.clear();
    return WriteString(key.Get(), kKeyFileValue, keyFile) && WriteString(key.Get(), kKeyDigestValue, keyDigest) &&
           WriteString(key.Get(), kMachineIdValue, machine) && Flush(key.Get());
}

// The job's answer is final when there is one. Only a record without a job name, or a job whose
// state is unknown, falls back to the process id with its start time.
bool RecordedFlashRuns(const UpdateRecord& record) {
    // A tool may hand its write to a process of its own and end: the job knows them all.
    if (!record.flashJob.empty()) {
        const ToolJob job = FindToolJob(record.flashJob);
        if (job != ToolJob::kUnknown) return job == ToolJob::kRunning;
    }
    if (record.flashProcessId == 0) return false;
    // Two rights for two questions: the query right is for the start time, SYNCHRONIZE for the
    // wait with no timeout. The wait is needed because a process that has ended can still be
    // opened while someone holds a handle to it.
    UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, record.flashProcessId));
    if (!process) return false;
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (!::GetProcessTimes(process.Get(), &created, &exited, &kernel, &user)) return false;
    const unsigned long long start =
        (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    // Another process that got the same id later started later.
    return start == record.flashProcessTime && ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

// Puts a fresh mark into a volatile key and returns it for a later BootMarkStands. Zero means
// failure, and BootMarkStands turns zero down.
unsigned long long WriteBootMark() {
    UniqueHKey machine;
    if (!OpenMachineKey(machine)) return 0;
    // Made anew: a key of that name that is not volatile would keep the mark through the restart.
    const LSTATUS deleted = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kBootKey, kMachineView, 0);
    // No key from before is the usual case after a restart, so "not found" counts as deleted.
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
        CallFailed(L"RegDeleteKeyExW", static_cast<DWORD>(deleted));
        return 0;
    }
    UniqueHKey boot;
    DWORD disposition = 0;
    if (!CallSucceeded(L"RegCreateKeyExW", ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBootKey, 0, nullptr, REG_OPTION_VOLATILE,
                                                             KEY_ALL_ACCESS | kMachineView, nullptr, boot.Put(),
                                                             &disposition)))
        return 0;
    // An existing key means that someone made it after the deletion. It might not be volatile, and
    // its mark would then wrongly outlive the restart.
    if (disposition != REG_CREATED_NEW_KEY) {
        CallFailed(L"RegCreateKeyExW", ERROR_ALREADY_EXISTS);
        return 0;
    }
    // Unique enough: two flashes in one boot never start in the same tick.
    const unsigned long long mark = CurrentFileTime();
    // Not flushed, because a volatile key lives only in memory.
    return WriteQword(boot.Get(), kBootMarkValue, mark) ? mark : 0;
}

// Presence is not enough, the number has to match: a second flash in the same boot replaces the
// mark, and the first one then no longer stands.
bool BootMarkStands(unsigned long long mark) {
    if (mark == 0) return false;
    UniqueHKey boot;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBootKey, 0, KEY_READ | kMachineView, boot.Put()) != ERROR_SUCCESS ||
        !IsOurKey(boot.Get()))
        return false;
    return ReadQword(boot.Get(), kBootMarkValue) == mark;
}

namespace {
// SystemTimeOfDayInformation as the system fills it.
struct TimeOfDay {
    // Order and widths must match what the system fills in: three 8-byte times, two 4-byte fields
    // and two 8-byte biases, 48 bytes in all. Only the boot time is used.
    LARGE_INTEGER bootTime;
    LARGE_INTEGER currentTime;
    LARGE_INTEGER timeZoneBias;
    ULONG timeZoneId;
    ULONG reserved;
    ULONGLONG bootTimeBias;
    ULONGLONG sleepTimeBias;
};
using NtQuerySystemInformationFn = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
}  // namespace

// Compares two moments in the same unit, 100-nanosecond steps since 1601 in UTC. Whenever the boot
// time or the flash time is not known the answer is false, so false does not prove that a restart
// took place.
bool FlashBeganThisBoot(unsigned long long flashTime) {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll != nullptr ? reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
                                              ::GetProcAddress(ntdll, "NtQuerySystemInformation")))
                                        : nullptr;
    TimeOfDay info = {};
    ULONG length = 0;
    constexpr int kSystemTimeOfDayInformation = 3;
    // A negative status is a failure. A boot time of zero has to be refused too, since each
    // recorded flash would seem to come after it.
    if (flashTime == 0 || query == nullptr || query(kSystemTimeOfDayInformation, &info, sizeof(info), &length) < 0 ||
        info.bootTime.QuadPart <= 0)
        return false;
    return static_cast<unsigned long long>(info.bootTime.QuadPart) < flashTime;
}

unsigned long long CurrentFileTime() {
    FILETIME now = {};
    ::GetSystemTimeAsFileTime(&now);
    // Joins the two 32-bit halves; the cast comes first because a 32-bit value cannot be shifted
    // by 32. High 1 and low 5 give 4294967301.
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

namespace {
// Fills both the last-run key and the history entry, with the time passed in so that both carry
// the same stamp. A value that fails to be written does not stop the others.
void WriteRunValues(HKEY key, const LastRunResult& result, const std::wstring& time) {
    WriteString(key, L"Result", result.result);
    WriteString(key, L"InstalledVersion", result.installedVersion);
    WriteString(key, L"TargetVersion", result.targetVersion);
    WriteString(key, L"FirmwareDate", result.firmwareDate);
    WriteString(key, L"ProgramVersion", result.programVersion);
    WriteString(key, L"LogPath", result.logPath);
    WriteString(key, L"Time", time);
    WriteDword(key, L"ExitCode", static_cast<DWORD>(result.exitCode));
    WriteQword(key, L"RunId", result.runId);
    // A value left from an earlier run would blame a tool that did not fail this time.
    if (result.toolExitCode >= 0) WriteDword(key, L"ToolExitCode", static_cast<DWORD>(result.toolExitCode));
    else ::RegDeleteValueW(key, L"ToolExitCode");
}

// The history's entries by number, oldest first; numbers that are not plain decimals are not ours.
std::vector<unsigned long> HistoryNumbers(HKEY history) {
    std::vector<unsigned long> numbers;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = ARRAYSIZE(name);
        if (::RegEnumKeyExW(history, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::wstring text(name, length);
        // Nine digits at most keep the number within 32 bits: 999999999 fits, while ten digits
        // might not.
        if (text.empty() || text.size() > 9 || text.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        numbers.push_back(std::wcstoul(text.c_str(), nullptr, 10));
    }
    // Sorted as numbers, because an order by name would put "10" before "9". AddToHistory relies
    // on the last element being the newest.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

void AddToHistory(const LastRunResult& result, const std::wstring& time) {
    UniqueHKey history;
    if (!OpenSubkey(kHistoryKey, history)) return;
    const std::vector<unsigned long> numbers = HistoryNumbers(history.Get());
    // Numbers go on from the newest and are not reused after pruning, so a higher number means a
    // later run. An empty history starts at 1.
    unsigned long number = numbers.empty() ? 1 : numbers.back() + 1;
    // The same run writing again (its result kept before a restart, then as it closes) replaces its entry.
    if (!numbers.empty() && result.runId != 0) {
        // Only the newest entry is compared. A run id of zero identifies no run and adds a new
        // entry.
        UniqueHKey newest;
        if (::RegOpenKeyExW(history.Get(), std::to_wstring(numbers.back()).c_str(), 0, KEY_QUERY_VALUE | kMachineView,
                            newest.Put()) == ERROR_SUCCESS &&
            ReadQword(newest.Get(), L"RunId") == result.runId)
            number = numbers.back();
    }
    UniqueHKey entry;
    // Creates the entry, or opens the existing one when the same run writes again; its values are
    // then overwritten in place.
    if (::RegCreateKeyExW(history.Get(), std::to_wstring(number).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS | kMachineView, nullptr, entry.Put(), nullptr) != ERROR_SUCCESS)
        return;
    WriteRunValues(entry.Get(), result, time);
    ::RegFlushKey(entry.Get());
    // Runs after the new entry is flushed, so an interruption leaves too many entries rather than
    // too few. Were the length 10 and the new number 12, entries up to 2 would go and 3 to 12
    // stay.
    for (unsigned long old : numbers)
        if (old + kHistoryLength <= number) DeleteMachineTree(std::wstring(kHistoryKey) + L"\\" + std::to_wstring(old));
}
}  // namespace

// Values are overwritten in place, so the rollout numbers in the same key survive. If that key
// cannot be opened, the history gets no entry either.
void WriteLastRunResult(const LastRunResult& result) {
    UniqueHKey key;
    if (!OpenSubkey(kLastRunKey, key)) return;
    const std::wstring time = UtcStamp();
    WriteRunValues(key.Get(), result, time);
    ::RegFlushKey(key.Get());
    AddToHistory(result, time);
}

// The result value is required because WriteLastRunRollout can create this key without one. Only
// the result, the target version, the exit code and the run id are read back; other fields keep
// their defaults.
bool ReadLastRunResult(LastRunResult& result) {
    result = LastRunResult();
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLastRunKey, 0, KEY_READ | kMachineView, key.Put()) != ERROR_SUCCESS ||
        !IsOurKey(key.Get()) || !ReadString(key.Get(), L"Result", result.result))
        return false;
    ReadString(key.Get(), L"TargetVersion", result.targetVersion);
    result.exitCode = static_cast<int>(ReadDword(key.Get(), L"ExitCode"));
    result.runId = ReadQword(key.Get(), L"RunId");
    return true;
}

namespace {
// Lives in the machine key itself rather than in the update record, so clearing the record leaves
// it in place.
constexpr wchar_t kResultForLogonValue[] = L"ResultForLogon";
}  // namespace

unsigned long long ReadResultForLogon() {
    UniqueHKey machine;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ | kMachineView, machine.Put()) != ERROR_SUCCESS ||
        !IsOurKey(machine.Get()))
        return 0;
    return ReadQword(machine.Get(), kResultForLogonValue);
}

bool WriteResultForLogon(unsigned long long runId) {
    UniqueHKey machine;
    return OpenMachineKey(machine) && WriteQword(machine.Get(), kResultForLogonValue, runId) && Flush(machine.Get());
}

// Opens the key directly, so that clearing neither creates a machine key nor rebuilds one.
// Afterwards ReadResultForLogon answers 0.
void ClearResultForLogon() {
    UniqueHKey machine;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_SET_VALUE | kMachineView, machine.Put()) == ERROR_SUCCESS)
        ::RegDeleteValueW(machine.Get(), kResultForLogonValue);
}

void WriteLastRunRollout(int share, int bucket) {
    UniqueHKey key;
    if (!OpenSubkey(kLastRunKey, key)) return;
    WriteDword(key.Get(), kRolloutShareValue, static_cast<DWORD>(share));
    WriteDword(key.Get(), kRolloutBucketValue, static_cast<DWORD>(bucket));
    ::RegFlushKey(key.Get());
}

// Sets both numbers or neither: they go out only after both values have passed. The values are
// queried here rather than through ReadDword because a stored 0 is valid and must differ from a
// missing one.
bool ReadLastRunRollout(int& share, int& bucket) {
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLastRunKey, 0, KEY_READ | kMachineView, key.Put()) != ERROR_SUCCESS ||
        !IsOurKey(key.Get()))
        return false;
    DWORD values[2] = {};
    const wchar_t* const names[2] = {kRolloutShareValue, kRolloutBucketValue};
    // The limit of 100 is inclusive. It also catches negative numbers, since a stored -1 comes
    // back as 4294967295.
    for (int i = 0; i < 2; ++i) {
        DWORD type = 0;
        DWORD bytes = sizeof(values[i]);
        if (::RegQueryValueExW(key.Get(), names[i], nullptr, &type, reinterpret_cast<BYTE*>(&values[i]), &bytes) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || values[i] > 100)
            return false;
    }
    share = static_cast<int>(values[0]);
    bucket = static_cast<int>(values[1]);
    return true;
}

// Removes only the two rollout values and keeps the run's result beside them. ReadLastRunRollout
// then returns false until both are written again.
void ClearLastRunRollout() {
    UniqueHKey key;
    if (!OpenSubkey(kLastRunKey, key)) return;
    ::RegDeleteValueW(key.Get(), kRolloutShareValue);
    ::RegDeleteValueW(key.Get(), kRolloutBucketValue);
}
