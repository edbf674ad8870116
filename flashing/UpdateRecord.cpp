/*
 * Keeps the update's progress and the last run's result in the registry below one machine key,
 * where a later run can read them. WriteUpdateRecord and the last-run functions go through
 * OpenSubkey and OpenMachineKey, which make the machine key or replace one whose owner and access
 * list fail IsOurKey. ReadUpdateRecord applies the same test but creates and deletes nothing. A
 * valid phase is what makes a record readable. MoveProfileRecord carries an older record over from
 * the application's profile.
 */
#include "flashing/UpdateRecord.h"

#include <windows.h>

#include "discovery/VersionDecision.h"
#include "flashing/Continuation.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/Holders.h"
#include "platform/WinApp.h"

namespace {
constexpr wchar_t kPhaseValue[] = L"Phase";
constexpr wchar_t kTargetVersionValue[] = L"TargetVersion";
constexpr wchar_t kTargetDateValue[] = L"TargetDate";
constexpr wchar_t kKeyFileValue[] = L"KeyFile";
constexpr wchar_t kFlashTimeValue[] = L"FlashTime";
constexpr wchar_t kBootTimeValue[] = L"BootTime";
constexpr wchar_t kRolloutShareValue[] = L"RolloutShare";
constexpr wchar_t kRolloutBucketValue[] = L"RolloutBucket";

// Only a key that nobody else can change is believed: its values decide what runs as administrator.
bool IsOurKey(HKEY key) {
    // The first call, without a buffer, is meant to fail and give the size; any other answer
    // counts as not ours.
    DWORD size = 0;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (::RegGetKeySecurity(key, what, nullptr, &size) != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
    std::string buffer(size, '\0');
    if (::RegGetKeySecurity(key, what, &buffer[0], &size) != ERROR_SUCCESS) return false;
    return IsAdminOnlyKeyDescriptor(&buffer[0]);
}

// A new key gets the protected list once more after its creation: not every registry takes the
// one given at creation (Wine gives a new key its default list).
bool Protect(HKEY key, PSECURITY_DESCRIPTOR descriptor) {
    // The owner with it: Wine gives a key whose list alone is set an owner of its own choosing.
    ::RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
    // The result of the set call is not looked at, because what the key carries now, read back
    // here, decides.
    return IsOurKey(key);
}

// On success the caller owns the open handle. An existing key is kept when it passes IsOurKey, and
// a new one must pass after Protect. Otherwise the key is deleted with all its subkeys, and the
// records in them, and made once more.
bool CreateOurKey(HKEY& key) {
    UniqueLocal descriptor;
    if (!BuildAdminOnlyDescriptor(AdminOnlyFor::RegistryKey, descriptor)) return false;
    SECURITY_ATTRIBUTES security = {sizeof(security), descriptor.Get(), FALSE};
    DWORD disposition = 0;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          &security, &key, &disposition) != ERROR_SUCCESS)
        return false;
    if (disposition == REG_CREATED_NEW_KEY ? Protect(key, descriptor.Get()) : IsOurKey(key)) return true;
    ::RegCloseKey(key);
    key = nullptr;
    // Made by someone else: nothing in it is taken, and it goes before we write.
    if (::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMachineKey) != ERROR_SUCCESS) return false;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          &security, &key, &disposition) != ERROR_SUCCESS)
        return false;
    // Only a key that this call created will do now: an existing one would mean that somebody made
    // it again between the delete and the create.
    if (disposition == REG_CREATED_NEW_KEY && Protect(key, descriptor.Get())) return true;
    ::RegCloseKey(key);
    key = nullptr;
    return false;
}

bool ReadString(HKEY key, const wchar_t* name, std::wstring& value) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ ||
        bytes > 4096)
        return false;
    // One character more than the data needs, because a REG_SZ may be stored without its NUL. The
    // text "1.2" with its NUL takes 8 bytes: the buffer gets 5 characters, and wcsnlen, looking at
    // 4, cuts it to 3.
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &bytes) != ERROR_SUCCESS)
        return false;
    buffer.resize(wcsnlen(buffer.c_str(), bytes / sizeof(wchar_t)));
    value = buffer;
    return true;
}

// A missing value, one of another type and one longer than 8 bytes all give 0, so a stored 0 looks
// the same as none.
unsigned long long ReadQword(HKEY key, const wchar_t* name) {
    unsigned long long value = 0;
    DWORD type = 0;
    DWORD bytes = sizeof(value);
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_QWORD)
        return 0;
    return value;
}

bool WriteString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool WriteQword(HKEY key, const wchar_t* name, unsigned long long value) {
    return ::RegSetValueExW(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
           ERROR_SUCCESS;
}

bool WriteDword(HKEY key, const wchar_t* name, DWORD value) {
    return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
           ERROR_SUCCESS;
}

// The subkey of the machine key, made when missing; it inherits the machine key's access list.
bool OpenSubkey(const wchar_t* path, UniqueHKey& subkey) {
    UniqueHKey machine;
    if (!OpenMachineKey(machine)) return false;
    return ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             subkey.Put(), nullptr) == ERROR_SUCCESS;
}

std::wstring UtcStamp() {
    SYSTEMTIME now = {};
    ::GetSystemTime(&now);
    wchar_t stamp[32] = {};
    ::swprintf(stamp, 32, L"%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
               now.wSecond);
    return stamp;
}

// SystemTimeOfDayInformation as the system fills it.
struct TimeOfDay {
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

bool OpenMachineKey(UniqueHKey& key) noexcept {
    HKEY opened = nullptr;
    if (!CreateOurKey(opened)) return false;
    key.Reset(opened);
    return true;
}

bool ReadUpdateRecord(UpdateRecord& record) {
    // Cleared before any test, so a false return leaves a default record and not the caller's old
    // values.
    record = UpdateRecord();
    UniqueHKey machine;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ, machine.Put()) != ERROR_SUCCESS ||
        !IsOurKey(machine.Get()))
        return false;
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS ||
        !IsOurKey(key.Get()))
        return false;
    DWORD phase = 0;
    DWORD type = 0;
    DWORD bytes = sizeof(phase);
    if (::RegQueryValueExW(key.Get(), kPhaseValue, nullptr, &type, reinterpret_cast<BYTE*>(&phase), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || phase < static_cast<DWORD>(UpdatePhase::kFlashing) ||
        phase > static_cast<DWORD>(UpdatePhase::kKeyRestored))
        return false;
    record.phase = static_cast<UpdatePhase>(phase);
    // From here on nothing fails the read: a missing or oversized string stays as the default
    // record has it, and a missing time reads as 0.
    ReadString(key.Get(), kTargetVersionValue, record.targetVersion);
    ReadString(key.Get(), kTargetDateValue, record.targetDate);
    ReadString(key.Get(), kKeyFileValue, record.keyFile);
    record.flashTime = ReadQword(key.Get(), kFlashTimeValue);
    record.bootTime = ReadQword(key.Get(), kBootTimeValue);
    return true;
}

bool WriteUpdateRecord(const UpdateRecord& record) {
    UniqueHKey key;
    if (!OpenSubkey(kUpdateRecordKey, key)) return false;
    // The phase goes last: a record cut short by a power loss reads as the one before it or none.
    return WriteString(key.Get(), kTargetVersionValue, record.targetVersion) &&
           WriteString(key.Get(), kTargetDateValue, record.targetDate) &&
           WriteString(key.Get(), kKeyFileValue, record.keyFile) &&
           WriteQword(key.Get(), kFlashTimeValue, record.flashTime) &&
           WriteQword(key.Get(), kBootTimeValue, record.bootTime) &&
           WriteDword(key.Get(), kPhaseValue, static_cast<DWORD>(record.phase)) &&
           ::RegFlushKey(key.Get()) == ERROR_SUCCESS;
}

bool SetUpdatePhase(UpdatePhase phase) {
    UniqueHKey key;
    // Opened, not created: without a record this returns false and does not leave a key that holds
    // a phase alone.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, 0, KEY_SET_VALUE, key.Put()) != ERROR_SUCCESS)
        return false;
    return WriteDword(key.Get(), kPhaseValue, static_cast<DWORD>(phase)) && ::RegFlushKey(key.Get()) == ERROR_SUCCESS;
}

void ClearUpdateRecord() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUpdateRecordKey);
}

// True only when a record was moved. False means no old key path, a machine record already there,
// or a failed write, which leaves the profile as it was for another try.
bool MoveProfileRecord() {
    const ContinuationRecord old = LoadContinuation();
    if (old.keyPath.empty()) return false;
    UpdateRecord record;
    const bool machineHasOne = ReadUpdateRecord(record);
    const auto clearProfile = [] {
        if (CWinApp* app = AfxGetApp()) {
            app->WriteProfileString(kContinuationSection, kKeyPathValue, L"");
            app->WriteProfileString(kContinuationSection, kSerBiosVersionValue, L"");
        }
    };
    // The machine's record is the newer: the profile's is only let go.
    if (machineHasOne) {
        clearProfile();
        return false;
    }
    record = UpdateRecord();
    record.phase = UpdatePhase::kWritten;
    record.targetVersion = old.version;
    record.keyFile = old.keyPath;
    // The flash of that version recorded its release date in the profile too.
    const RecordedBiosInfo recorded = LoadRecordedBiosInfo();
    // The recorded date may belong to another release, so it is taken only when its version is the
    // one being moved.
    if (!old.version.empty() && recorded.version == old.version) record.targetDate = recorded.date;
    if (!WriteUpdateRecord(record)) return false;
    // Only after the write has succeeded: cleared earlier, a failed write would lose the only
    // record of the key file's path.
    clearProfile();
    return true;
}

// When the system started, in 100-nanosecond units since 1601 (UTC), the scale CurrentFileTime
// uses too; 0 when the function is not found or returns a negative status, which means failure.
unsigned long long SystemBootTime() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto query = ntdll != nullptr ? reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
                                        ::GetProcAddress(ntdll, "NtQuerySystemInformation")))
                                  : nullptr;
    TimeOfDay info = {};
    ULONG length = 0;
    constexpr int kSystemTimeOfDayInformation = 3;
    if (query == nullptr || query(kSystemTimeOfDayInformation, &info, sizeof(info), &length) < 0) return 0;
    return static_cast<unsigned long long>(info.bootTime.QuadPart);
}

unsigned long long CurrentFileTime() {
    FILETIME now = {};
    ::GetSystemTimeAsFileTime(&now);
    // Widened before the shift, as a 32-bit value cannot be shifted by 32 places: high 1 and low 5
    // give 4,294,967,301.
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Best effort: a failure is not reported to the caller. The rollout values in the same key are
// left as they are.
void WriteLastRunResult(const LastRunResult& result) {
    UniqueHKey key;
    if (!OpenSubkey(kLastRunKey, key)) return;
    WriteString(key.Get(), L"Result", result.result);
    WriteString(key.Get(), L"InstalledVersion", result.installedVersion);
    WriteString(key.Get(), L"TargetVersion", result.targetVersion);
    WriteString(key.Get(), L"Time", UtcStamp());
    // A negative code keeps its bits: -1 is stored as 0xFFFFFFFF.
    WriteDword(key.Get(), L"ExitCode", static_cast<DWORD>(result.exitCode));
    ::RegFlushKey(key.Get());
}

void WriteLastRunRollout(int share, int bucket) {
    UniqueHKey key;
    if (!OpenSubkey(kLastRunKey, key)) return;
    WriteDword(key.Get(), kRolloutShareValue, static_cast<DWORD>(share));
    WriteDword(key.Get(), kRolloutBucketValue, static_cast<DWORD>(bucket));
    ::RegFlushKey(key.Get());
}

// Removes only the rollout pair and keeps the last run's result. Values already gone are no error,
// and the key itself is made when missing, because OpenSubkey creates it.
void ClearLastRunRollout() {
    UniqueHKey key;
    if (!OpenSubkey(kLastRunKey, key)) return;
    ::RegDeleteValueW(key.Get(), kRolloutShareValue);
    ::RegDeleteValueW(key.Get(), kRolloutBucketValue);
}
