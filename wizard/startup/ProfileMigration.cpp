#include "wizard/startup/ProfileMigration.h"

#include <windows.h>

#include "domain/flashing/ProductKey.h"
#include "domain/records/Continuation.h"
#include "domain/records/RecordedFirmware.h"
#include "domain/records/ResumeArgument.h"
#include "domain/records/SavedKey.h"
#include "domain/records/UpdateRecord.h"
#include "domain/strings/AsciiCase.h"
#include "platform/Holders.h"
#include "platform/WinApp.h"

namespace {
struct ProfileRecord {
    std::wstring keyPath;  // the key file's name
    std::wstring version;  // the version that was written
};

ProfileRecord LoadProfileRecord() {
    ProfileRecord record;
    if (const CWinApp* app = AfxGetApp()) {
        record.keyPath = app->GetProfileString(kContinuationSection, kKeyPathValue, L"");
        record.version = app->GetProfileString(kContinuationSection, kSerBiosVersionValue, L"");
    }
    return record;
}

void ClearProfileRecord() {
    if (CWinApp* app = AfxGetApp()) {
        app->WriteProfileString(kContinuationSection, kKeyPathValue, L"");
        app->WriteProfileString(kContinuationSection, kSerBiosVersionValue, L"");
    }
}

// This version makes its machine key before it writes any entry of its own (the update record
// before the run-once entry and the start-up task, the result kept for the logon before its
// entry), and never deletes it; the earlier version kept nothing there. An entry beside that key
// may be this version's, so it is no evidence of the earlier one. A key that cannot be looked at
// counts as there.
bool ThisVersionRanHere() {
    UniqueHKey machine;
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_QUERY_VALUE | kMachineView, machine.Put()) !=
           ERROR_FILE_NOT_FOUND;
}

// The machine's run-once entry that the earlier version left to start this program as a
// continuation: an update of that version really ran here.
bool RunOnceNamesThisProgram(const std::wstring& programPath) {
    if (ThisVersionRanHere()) return false;
    std::wstring found;
    if (!ReadRunOnceEntry(found)) return false;
    const std::wstring expected = RunOnceCommand(programPath);
    // The unattended options may follow.
    return found.size() >= expected.size() &&
           EqualsIgnoringAsciiCase(found.substr(0, expected.size()), expected) &&
           (found.size() == expected.size() || found[expected.size()] == L' ');
}
}  // namespace

bool MoveProfileRecord(const std::wstring& programPath, const std::wstring& keyFolder) {
    const ProfileRecord old = LoadProfileRecord();
    if (old.keyPath.empty()) return false;
    UpdateRecord record;
    // The machine's record is the newer; a profile's without the machine's evidence is anyone's.
    if (ReadUpdateRecord(record) || !IsPlainFileName(old.keyPath) || !RunOnceNamesThisProgram(programPath)) {
        ClearProfileRecord();
        return false;
    }
    std::string key;
    if (!ReadCheckedKeyFile(keyFolder + L"\\" + old.keyPath, key)) key.clear();
    record = UpdateRecord();
    record.phase = UpdatePhase::kWritten;
    record.targetVersion = old.version;
    record.keyFile = old.keyPath;
    // The earlier version wrote the file in this admin-only folder before it flashed.
    record.keyDigest = key.empty() ? std::wstring() : KeyDigest(key);
    if (!key.empty()) ::SecureZeroMemory(&key[0], key.size());
    // The flash of that version recorded its release date in the profile too.
    const RecordedBiosInfo recorded = LoadRecordedBiosInfo();
    if (!old.version.empty() && recorded.version == old.version) record.targetDate = recorded.date;
    if (!WriteUpdateRecord(record)) return false;
    ClearProfileRecord();
    return true;
}
