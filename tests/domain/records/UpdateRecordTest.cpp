// The machine's update record in the registry: what is written is read back whole, the key is made
// for Administrators and SYSTEM alone, and a key that others could change is not believed.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "domain/records/Continuation.h"
#include "domain/records/SavedKey.h"
#include "domain/records/UpdateRecord.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/FailedCall.h"
#include "platform/Holders.h"
#include "platform/WinApp.h"
#include "support/ChildProcess.h"
#include "support/FlashStand.h"
#include "support/RegistrySandbox.h"
#include "support/StandInTablet.h"
#include "support/TempFolder.h"
#include "domain/strings/StringTable.h"
#include "wizard/discovery/LookupRun.h"
#include "wizard/startup/ProfileMigration.h"
#include "wizard/startup/StartPlan.h"

namespace {
UpdateRecord ARecord() {
    UpdateRecord record;
    record.phase = UpdatePhase::kFlashing;
    record.targetVersion = L"1.10";
    record.targetDate = L"09/01/2025";
    record.fromVersion = L"1.09";
    record.imageUrl = L"https://updates.example/vOXA-1.10.bin";
    record.imageMd5 = L"0123456789abcdef0123456789abcdef";
    record.imageSha256 = std::wstring(64, L'a');
    record.description = L"Longer battery life.";
    record.keyFile = L"oa3.bin";
    record.keyDigest = std::wstring(64, L'b');
    record.machineId = L"3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    record.flashTime = 133000000000000000ull;
    record.bootMark = 132999999990000000ull;
    record.flashProcessId = 4242;
    record.flashProcessTime = 133000000000000001ull;
    record.flashJob = L"Global\\MorvaneBiosUpgradeFlash-42-133000000000000001";
    record.injectAttempts = 2;
    record.downloadFolder = L"C:\\ProgramData\\MorvaneBiosUpgrade";
    record.downloadFolderVolume = 0x5A17C0DEu;
    record.downloadFolderId = 0x0003000000012345ull;
    return record;
}

// Whether the key's own access list lets nobody but Administrators and SYSTEM change it.
bool KeyIsAdminOnly(const wchar_t* path) {
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, READ_CONTROL, key.Put()) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    ::RegGetKeySecurity(key.Get(), what, nullptr, &size);
    std::string buffer(size, '\0');
    return size != 0 && ::RegGetKeySecurity(key.Get(), what, &buffer[0], &size) == ERROR_SUCCESS &&
           IsAdminOnlyKeyDescriptor(&buffer[0]);
}

// A key as another program might leave it: everyone may change it.
void PlantOpenKey(const wchar_t* path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;CI;KA;;;WD)", SDDL_REVISION_1,
                                                                      &descriptor, nullptr));
    UniqueLocal owner(descriptor);
    SECURITY_ATTRIBUTES security = {sizeof(security), descriptor, FALSE};
    UniqueHKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, &security, key.Put(), nullptr),
              ERROR_SUCCESS);
    // Wine gives a new key its default access list whatever the creation asked for; set afterwards, it holds.
    ASSERT_EQ(::RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
}

TEST(UpdateRecord, WhatIsWrittenIsReadBackWhole) {
    RegistrySandbox sandbox;
    UpdateRecord read;
    EXPECT_FALSE(ReadUpdateRecord(read)) << "none yet";
    ASSERT_TRUE(WriteUpdateRecord(ARecord()));
    ASSERT_TRUE(ReadUpdateRecord(read));
    const UpdateRecord written = ARecord();
    EXPECT_EQ(read.phase, written.phase);
    EXPECT_EQ(read.targetVersion, written.targetVersion);
    EXPECT_EQ(read.targetDate, written.targetDate);
    EXPECT_EQ(read.fromVersion, written.fromVersion);
    EXPECT_EQ(read.imageUrl, written.imageUrl);
    EXPECT_EQ(read.imageMd5, written.imageMd5);
    EXPECT_EQ(read.imageSha256, written.imageSha256);
    EXPECT_EQ(read.description, written.description);
    EXPECT_EQ(read.keyFile, written.keyFile);
    EXPECT_EQ(read.keyDigest, written.keyDigest);
    EXPECT_EQ(read.machineId, written.machineId);
    EXPECT_EQ(read.flashTime, written.flashTime);
    EXPECT_EQ(read.bootMark, written.bootMark);
    EXPECT_EQ(read.flashProcessId, written.flashProcessId);
    EXPECT_EQ(read.flashProcessTime, written.flashProcessTime);
    EXPECT_EQ(read.flashJob, written.flashJob);
    EXPECT_EQ(read.injectAttempts, written.injectAttempts);
    EXPECT_EQ(read.downloadFolder, written.downloadFolder);
    EXPECT_EQ(read.downloadFolderVolume, written.downloadFolderVolume);
    EXPECT_EQ(read.downloadFolderId, written.downloadFolderId);
    EXPECT_TRUE(KeyIsAdminOnly(kMachineKey));

    ASSERT_TRUE(SetUpdatePhase(UpdatePhase::kWritten));
    ASSERT_TRUE(ReadUpdateRecord(read));
    EXPECT_EQ(read.phase, UpdatePhase::kWritten);
    EXPECT_EQ(read.targetVersion, L"1.10") << "only the phase changes";

    ClearUpdateRecord();
    EXPECT_FALSE(ReadUpdateRecord(read));
}

TEST(UpdateRecord, AKeyOthersCouldChangeIsNotBelievedAndIsMadeAnew) {
    RegistrySandbox sandbox;
    PlantOpenKey(kMachineKey);
    WriteRegDword(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"Phase", 2);
    WriteRegString(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"KeyFile", L"planted.bin");
    ASSERT_FALSE(KeyIsAdminOnly(kMachineKey));
    UpdateRecord read;
    EXPECT_FALSE(ReadUpdateRecord(read)) << "a planted record would pick what is injected";

    ASSERT_TRUE(WriteUpdateRecord(ARecord()));
    EXPECT_TRUE(KeyIsAdminOnly(kMachineKey));
    ASSERT_TRUE(ReadUpdateRecord(read));
    EXPECT_EQ(read.keyFile, L"oa3.bin");
    EXPECT_EQ(read.phase, UpdatePhase::kFlashing);
}

// A write the registry refuses says which call failed and with which code, for the log.
TEST(UpdateRecord, AWriteThatFailsKeepsItsCause) {
    RegistrySandbox sandbox;
    MakeTheUpdateRecordUnwritable();
    TakeFailedCall();
    EXPECT_FALSE(WriteUpdateRecord(ARecord()));
    const FailedCall failed = TakeFailedCall();
    ASSERT_TRUE(failed);
    EXPECT_STREQ(failed.call, L"RegCreateKeyExW");
    EXPECT_EQ(failed.code, static_cast<DWORD>(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_FALSE(TakeFailedCall()) << "a failure is told once";
    UpdateRecord read;
    EXPECT_FALSE(ReadUpdateRecord(read));
}

// Every record a start may find: each format an earlier version wrote, each value missing or of
// another type, one cut short, another machine's. A record that is there but cannot be understood
// is an update under way, never "no update"; the retry takes the release the record keeps, else
// the manifest's release of its target version, else it cannot be finished here.
TEST(RecordShapes, WhatAStartDoesWithEachRecordAsItIsFound) {
    enum class Release { kNoRetry, kRecorded, kManifest, kUnfinishable };
    const auto keepOnly = [](std::initializer_list<const wchar_t*> kept) {
        UniqueHKey key;
        ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, 0, KEY_ALL_ACCESS, key.Put()), ERROR_SUCCESS);
        for (DWORD index = 0;;) {
            wchar_t name[256];
            DWORD length = ARRAYSIZE(name);
            if (::RegEnumValueW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            bool keep = false;
            for (const wchar_t* k : kept) keep |= std::wstring(k) == name;
            if (keep) ++index;
            else ::RegDeleteValueW(key.Get(), name);
        }
    };
    const auto set = [](const wchar_t* name, DWORD type, const void* bytes, DWORD size) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, name, type, bytes, size), ERROR_SUCCESS);
    };
    const auto setQword = [&set](const wchar_t* name, unsigned long long value) { set(name, REG_QWORD, &value, 8); };
    const auto setPhase = [&set](DWORD phase) { set(L"Phase", REG_DWORD, &phase, 4); };
    const auto previousRelease = [&](DWORD phase, unsigned long long flashTime) {
        // What it wrote: no release, no key digest, no machine, no mark; its boot's start instead.
        keepOnly({L"Phase", L"TargetVersion", L"TargetDate", L"KeyFile", L"FlashTime"});
        setPhase(phase);
        setQword(L"FlashTime", flashTime);
        setQword(L"BootTime", flashTime == 0 ? 0 : flashTime - 1);
    };
    const struct {
        const char* label;
        std::function<void()> shape;
        const wchar_t* firmwareDate;
        StartKind start;  // as the run takes it
        Release release;
        bool stays;  // the record is still there after the start
    } cases[] = {
        {"this version's, cut mid-flash", [] {}, L"05/20/2025", StartKind::kRetry, Release::kRecorded, true},
        {"before the download folder's identity",
         [&] { ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"DownloadFolderVolume");
               ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"DownloadFolderId"); },
         L"05/20/2025", StartKind::kRetry, Release::kRecorded, true},
        {"before the encryption's resumption",
         [&] { ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"EncryptionResume");
               ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"DownloadFolderVolume");
               ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"DownloadFolderId"); },
         L"05/20/2025", StartKind::kRetry, Release::kRecorded, true},
        {"the previous release's, cut mid-flash", [&] { previousRelease(1, 133000000000000000ull); }, L"05/20/2025",
         StartKind::kRetry, Release::kManifest, true},
        {"the previous release's, written, this boot", [&] { previousRelease(2, CurrentFileTime()); }, L"05/20/2025",
         StartKind::kRestartPending, Release::kNoRetry, true},
        {"the previous release's, written, a boot ago", [&] { previousRelease(2, 1); }, L"05/20/2025",
         StartKind::kNotApplied, Release::kNoRetry, true},
        {"the previous release's, written, the new firmware runs", [&] { previousRelease(2, 1); }, L"09/01/2025",
         StartKind::kContinuation, Release::kNoRetry, true},
        {"no phase: cut before its last value", [&] { ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"Phase"); },
         L"05/20/2025", StartKind::kRetry, Release::kRecorded, true},
        {"a phase of text", [&] { set(L"Phase", REG_SZ, L"2", 4); }, L"05/20/2025", StartKind::kRetry,
         Release::kRecorded, true},
        {"a phase of eight bytes", [&] { setQword(L"Phase", 2); }, L"05/20/2025", StartKind::kRetry,
         Release::kRecorded, true},
        {"phase 0", [&] { setPhase(0); }, L"05/20/2025", StartKind::kRetry, Release::kRecorded, true},
        {"phase 4", [&] { setPhase(4); }, L"05/20/2025", StartKind::kRetry, Release::kRecorded, true},
        {"phase 0xFFFFFFFF", [&] { setPhase(0xFFFFFFFF); }, L"05/20/2025", StartKind::kRetry, Release::kRecorded, true},
        {"a phase it cannot read, the new firmware runs", [&] { setPhase(7); }, L"09/01/2025",
         StartKind::kContinuation, Release::kNoRetry, true},
        {"the release cut short (no MD5)", [&] { ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"ImageMd5"); },
         L"05/20/2025", StartKind::kRetry, Release::kManifest, true},
        {"the release of another type", [&] { setPhase(1); set(L"ImageUrl", REG_DWORD, "\1\0\0\0", 4); },
         L"05/20/2025", StartKind::kRetry, Release::kManifest, true},
        {"only a phase", [&] { keepOnly({L"Phase"}); }, L"05/20/2025", StartKind::kRetry, Release::kUnfinishable, true},
        {"an empty record", [&] { keepOnly({}); }, L"05/20/2025", StartKind::kRetry, Release::kUnfinishable, true},
        {"the target of another type", [&] { keepOnly({L"Phase"}); set(L"TargetVersion", REG_BINARY, "1.10", 4); },
         L"05/20/2025", StartKind::kRetry, Release::kUnfinishable, true},
        {"another machine's",
         [] { WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                             L"8c1d6e2a-0b7f-4e55-9d21-6a4f0c3e9b17"); },
         L"05/20/2025", StartKind::kNormal, Release::kNoRetry, false},
        {"the key was back", [&] { setPhase(3); }, L"09/01/2025", StartKind::kNormal, Release::kNoRetry, false},
        {"a key others could change: not believed", [] { PlantOpenKey(kUpdateRecordKey); }, L"05/20/2025",
         StartKind::kNormal, Release::kNoRetry, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RegistrySandbox sandbox;
        TempFolder tools;
        UpdateRecord record = ARecord();
        record.flashProcessId = 0;
        ASSERT_TRUE(WriteUpdateRecord(record));
        c.shape();
        WriteRegString(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BIOSReleaseDate", c.firmwareDate);
        const StartPlan plan = PrepareStart(StartRequest(), tools.Path());
        EXPECT_EQ(plan.start, c.start);
        UpdateRun run;
        run.start = plan.start;
        run.record = plan.record;
        const LookupJob job = LookupJobFor(run, CStringTable());
        const Release release = job.retry               ? Release::kRecorded
                                : !job.retryFromManifest ? Release::kNoRetry
                                : job.retryTarget.empty() ? Release::kUnfinishable
                                                          : Release::kManifest;
        EXPECT_EQ(static_cast<int>(release), static_cast<int>(c.release));
        if (release == Release::kManifest) {
            EXPECT_EQ(job.retryTarget, L"1.10");
        }
        UniqueHKey left;
        EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateRecordKey, 0, KEY_READ, left.Put()) == ERROR_SUCCESS,
                  c.stays);
    }
}

// An earlier version kept the record in the user's profile, which any process of the user can
// write: it is taken only beside that version's run-once entry for this very program, which only an
// administrator can write, and its key file is bound as it is then.
TEST(UpdateRecord, TheProfileRecordOfAnEarlierVersionMovesOnlyWithTheMachinesEvidence) {
    const std::wstring program = L"C:\\Program Files\\Morvane BIOS Upgrade\\BiosUpgrade.exe";
    TempFolder tools;
    const std::string key = MsdmTable(kProductKey);
    tools.Write(L"oa3.bin", key);
    const wchar_t* const entry = L"\"C:\\Program Files\\Morvane BIOS Upgrade\\BiosUpgrade.exe\" 1612";
    const struct {
        const char* label;
        const wchar_t* runOnce;  // null: none
        bool moved;
        void (*thisVersion)();  // what this version left on the machine beside the entry; null: nothing
    } cases[] = {
        {"no run-once entry", nullptr, false, nullptr},
        {"a run-once entry for another program", L"\"C:\\Users\\me\\BiosUpgrade.exe\" 1612", false, nullptr},
        {"a run-once entry without the continuation", L"\"C:\\Program Files\\Morvane BIOS Upgrade\\BiosUpgrade.exe\"", false, nullptr},
        {"this program's run-once entry", entry, true, nullptr},
        {"with the unattended options", L"\"c:\\program files\\morvane bios upgrade\\biosupgrade.exe\" 1612 /quiet", true, nullptr},
        // The entry this version leaves with the result of its continuation at boot, for the logon.
        {"this version's result kept for the logon", entry, false, [] { ASSERT_TRUE(WriteResultForLogon(42)); }},
        {"this version's result shown and let go", entry, false,
         [] {
             ASSERT_TRUE(WriteResultForLogon(42));
             ClearResultForLogon();
         }},
        {"this version's last run", entry, false, [] { WriteLastRunResult({L"updated", L"1.09", L"1.10", 0}); }},
    };
    for (const auto& c : cases) {
        RegistrySandbox sandbox;
        if (c.thisVersion != nullptr) c.thisVersion();
        AfxGetApp()->WriteProfileString(L"BiosUpgrade", L"BiosReleaseDate", L"09/01/2025");
        AfxGetApp()->WriteProfileString(L"BiosUpgrade", L"BiosVersion", L"1.10");
        AfxGetApp()->WriteProfileString(kContinuationSection, kKeyPathValue, L"oa3.bin");
        AfxGetApp()->WriteProfileString(kContinuationSection, kSerBiosVersionValue, L"1.10");
        if (c.runOnce != nullptr) WriteRegString(HKEY_LOCAL_MACHINE, kRunOnceKey, kRunOnceValue, c.runOnce);
        EXPECT_EQ(MoveProfileRecord(program, tools.Path()), c.moved) << c.label;
        UpdateRecord read;
        EXPECT_EQ(ReadUpdateRecord(read), c.moved) << c.label;
        EXPECT_EQ(AfxGetApp()->GetProfileString(kContinuationSection, kKeyPathValue), L"")
            << c.label << ": the profile's record is let go either way";
        if (!c.moved) continue;
        EXPECT_EQ(read.phase, UpdatePhase::kWritten);
        EXPECT_EQ(read.targetVersion, L"1.10");
        EXPECT_EQ(read.targetDate, L"09/01/2025") << "the flash recorded the new firmware's date with its version";
        EXPECT_EQ(read.keyFile, L"oa3.bin");
        EXPECT_EQ(read.keyDigest, KeyDigest(key));
        EXPECT_TRUE(SavedKeyBound(read, tools.Path()));
        EXPECT_FALSE(MoveProfileRecord(program, tools.Path())) << "nothing left to move";
    }

    // Beside a record of the machine's own, a profile's is only let go.
    RegistrySandbox sandbox;
    ASSERT_TRUE(WriteUpdateRecord(ARecord()));
    AfxGetApp()->WriteProfileString(kContinuationSection, kKeyPathValue, L"other.bin");
    AfxGetApp()->WriteProfileString(kContinuationSection, kSerBiosVersionValue, L"2.00");
    EXPECT_FALSE(MoveProfileRecord(program, tools.Path()));
    UpdateRecord read;
    ASSERT_TRUE(ReadUpdateRecord(read));
    EXPECT_EQ(read.keyFile, L"oa3.bin");
    EXPECT_EQ(AfxGetApp()->GetProfileString(kContinuationSection, kKeyPathValue), L"");
}

// A key file counts only when the record names it and holds the digest of its very bytes.
TEST(UpdateRecord, TheSavedKeyIsBoundByItsDigest) {
    TempFolder tools;
    const std::string own = MsdmTable(kProductKey);
    UpdateRecord record = ARecord();
    record.keyDigest = KeyDigest(own);
    EXPECT_FALSE(SavedKeyBound(record, tools.Path())) << "no file";
    tools.Write(L"oa3.bin", own);
    EXPECT_TRUE(SavedKeyBound(record, tools.Path()));
    std::string read;
    ASSERT_TRUE(ReadBoundKey(record, tools.Path(), read));
    EXPECT_EQ(read, own);
    tools.Write(L"oa3.bin", MsdmTable("VWXYZ-23456-789AB-CDEFG-HJKLM"));
    EXPECT_FALSE(SavedKeyBound(record, tools.Path())) << "another tablet's key";
    tools.Write(L"oa3.bin", own.substr(0, own.size() - 3));
    EXPECT_FALSE(SavedKeyBound(record, tools.Path())) << "damaged";
    tools.Write(L"oa3.bin", own);
    record.keyDigest.clear();
    EXPECT_FALSE(SavedKeyBound(record, tools.Path())) << "a record that bound no key";
    record.keyDigest = KeyDigest(own);
    record.keyFile = L"..\\oa3.bin";
    EXPECT_FALSE(SavedKeyBound(record, tools.Path())) << "not a bare file name";
}

// A record of the previous release names its key file without a digest: the file beside the
// program is bound as it is at the next start, in the record the registry keeps too.
TEST(UpdateRecord, ThePreviousReleasesRecordGetsItsKeyFileBound) {
    RegistrySandbox sandbox;
    TempFolder tools;
    const std::string own = MsdmTable(kProductKey);
    UpdateRecord record = ARecord();
    record.keyDigest.clear();
    ASSERT_TRUE(WriteUpdateRecord(record));
    EXPECT_FALSE(BindLegacyKeyFile(record, tools.Path())) << "no file to bind";
    EXPECT_EQ(record.keyDigest, L"");

    tools.Write(L"oa3.bin", own);
    ASSERT_TRUE(BindLegacyKeyFile(record, tools.Path()));
    UpdateRecord read;
    ASSERT_TRUE(ReadUpdateRecord(read));
    EXPECT_EQ(read.keyDigest, KeyDigest(own));
    EXPECT_TRUE(SavedKeyBound(read, tools.Path()));

    // A record that binds its key already is left as it is, whatever the file holds now.
    tools.Write(L"oa3.bin", MsdmTable("VWXYZ-23456-789AB-CDEFG-HJKLM"));
    EXPECT_FALSE(BindLegacyKeyFile(read, tools.Path()));
    ASSERT_TRUE(ReadUpdateRecord(read));
    EXPECT_EQ(read.keyDigest, KeyDigest(own));
}

// The boot the flash ran in is told by a mark in a volatile key, not by the clock.
TEST(UpdateRecord, TheBootMarkStandsUntilTheSystemStartsAgain) {
    RegistrySandbox sandbox;
    EXPECT_FALSE(BootMarkStands(0));
    const unsigned long long mark = WriteBootMark();
    ASSERT_NE(mark, 0u);
    EXPECT_TRUE(BootMarkStands(mark));
    EXPECT_FALSE(BootMarkStands(mark + 1)) << "another flash's mark";
    // What a new boot does to a volatile key.
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MorvaneBiosUpgrade\\Boot");
    EXPECT_FALSE(BootMarkStands(mark));
}

// The flash tool's process is known by its id and its start: a process that got the id later is
// not it, and one that ended is not running.
TEST(UpdateRecord, TheRecordedFlashToolIsKnownWhileItRuns) {
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    ASSERT_TRUE(::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user));
    UpdateRecord record;
    record.flashProcessId = ::GetCurrentProcessId();
    record.flashProcessTime = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    EXPECT_TRUE(RecordedFlashRuns(record));
    record.flashProcessTime += 1;
    EXPECT_FALSE(RecordedFlashRuns(record)) << "the id reused by another process";
    record.flashProcessId = 0;
    EXPECT_FALSE(RecordedFlashRuns(record));

    ChildProcess child;
    ASSERT_TRUE(child.Start(L"C:\\windows\\system32\\cmd.exe", L"cmd /c echo ran", FirstMark::Output()));
    ASSERT_TRUE(child.Wait(30000));
    record.flashProcessId = child.Id();
    UniqueHandle ended(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.Id()));
    ASSERT_TRUE(ended) << "the child's handle keeps it known";
    ASSERT_TRUE(::GetProcessTimes(ended.Get(), &created, &exited, &kernel, &user));
    record.flashProcessTime = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    EXPECT_FALSE(RecordedFlashRuns(record)) << "ended";
}

// A record that names the flash's job asks the job, whatever became of the tool's own process: it
// may have handed the write to a process of its own and ended. A job that cannot be found is over.
TEST(UpdateRecord, TheRecordedFlashJobIsKnownWhileAnyOfItsProcessesRuns) {
    const std::wstring name = L"Global\\BiosUpgradeTestFlashJob-" + std::to_wstring(::GetCurrentProcessId());
    UniqueHandle job(::CreateJobObjectW(nullptr, name.c_str()));
    ASSERT_TRUE(job);
    UpdateRecord record;
    record.flashJob = name;
    EXPECT_FALSE(RecordedFlashRuns(record)) << "no process in the job";

    std::wstring line = L"cmd /c exit 0";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(::CreateProcessW(L"C:\\windows\\system32\\cmd.exe", &line[0], nullptr, nullptr, FALSE,
                                 CREATE_SUSPENDED, nullptr, nullptr, &startup, &info));
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    ASSERT_TRUE(::AssignProcessToJobObject(job.Get(), process.Get()));
    EXPECT_TRUE(RecordedFlashRuns(record)) << "a process of the job, though the record names no tool";
    ::TerminateProcess(process.Get(), 1);
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);
    // The tool's own process would say it runs: the job knows better.
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    ASSERT_TRUE(::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user));
    record.flashProcessId = ::GetCurrentProcessId();
    record.flashProcessTime = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    EXPECT_FALSE(RecordedFlashRuns(record)) << "every process of the job has ended";
    record.flashJob = name + L"-gone";
    EXPECT_FALSE(RecordedFlashRuns(record)) << "a job that is no more";
}

// The rollout place the lookup weighed stays beside every later result (the restart and the key's
// return do no lookup), until a lookup that weighed no release removes it.
TEST(UpdateRecord, TheRolloutPlaceStaysBesideLaterResults) {
    RegistrySandbox sandbox;
    WriteLastRunRollout(25, 7);
    WriteLastRunResult({L"restart_pending", L"1.09", L"1.10", 3010});
    WriteLastRunResult({L"updated", L"1.09", L"1.10", 3010});
    DWORD share = 0, bucket = 0;
    EXPECT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, kLastRunKey, L"RolloutShare", share));
    EXPECT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, kLastRunKey, L"RolloutBucket", bucket));
    EXPECT_EQ(share, 25u);
    EXPECT_EQ(bucket, 7u);
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kLastRunKey, L"Result"), L"updated");
    ClearLastRunRollout();
    EXPECT_FALSE(ReadRegDword(HKEY_LOCAL_MACHINE, kLastRunKey, L"RolloutShare", share));
    EXPECT_FALSE(ReadRegDword(HKEY_LOCAL_MACHINE, kLastRunKey, L"RolloutBucket", bucket));
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kLastRunKey, L"Result"), L"updated");
}
}  // namespace
