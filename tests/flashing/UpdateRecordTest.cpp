// The machine's update record in the registry: what is written is read back whole, the key is made
// for Administrators and SYSTEM alone, and a key that others could change is not believed.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "flashing/Continuation.h"
#include "flashing/UpdateRecord.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/Holders.h"
#include "platform/WinApp.h"
#include "support/RegistrySandbox.h"

namespace {
UpdateRecord ARecord() {
    UpdateRecord record;
    record.phase = UpdatePhase::kFlashing;
    record.targetVersion = L"1.10";
    record.targetDate = L"09/01/2025";
    record.keyFile = L"oa3.bin";
    record.flashTime = 133000000000000000ull;
    record.bootTime = 132999999990000000ull;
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
    EXPECT_EQ(read.keyFile, written.keyFile);
    EXPECT_EQ(read.flashTime, written.flashTime);
    EXPECT_EQ(read.bootTime, written.bootTime);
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

TEST(UpdateRecord, APhaseItDoesNotKnowIsNoRecord) {
    RegistrySandbox sandbox;
    ASSERT_TRUE(WriteUpdateRecord(ARecord()));
    for (DWORD phase : {0u, 4u, 0xFFFFFFFFu}) {
        WriteRegDword(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"Phase", phase);
        UpdateRecord read;
        EXPECT_FALSE(ReadUpdateRecord(read)) << phase;
    }
}

// An earlier version kept the record in the user's profile: read once, moved, and gone from there.
TEST(UpdateRecord, TheProfileRecordOfAnEarlierVersionMovesOnce) {
    RegistrySandbox sandbox;
    AfxGetApp()->WriteProfileString(L"BiosUpgrade", L"BiosReleaseDate", L"09/01/2025");
    AfxGetApp()->WriteProfileString(L"BiosUpgrade", L"BiosVersion", L"1.10");
    SaveContinuation(L"oa3.bin", L"1.10");
    ASSERT_TRUE(MoveProfileRecord());
    UpdateRecord read;
    ASSERT_TRUE(ReadUpdateRecord(read));
    EXPECT_EQ(read.phase, UpdatePhase::kWritten);
    EXPECT_EQ(read.targetVersion, L"1.10");
    EXPECT_EQ(read.targetDate, L"09/01/2025") << "the flash recorded the new firmware's date with its version";
    EXPECT_EQ(read.keyFile, L"oa3.bin");
    EXPECT_EQ(LoadContinuation().keyPath, L"");
    EXPECT_FALSE(MoveProfileRecord()) << "nothing left to move";

    // Beside a record of the machine's own, a profile's is only let go.
    SaveContinuation(L"other.bin", L"2.00");
    EXPECT_FALSE(MoveProfileRecord());
    ASSERT_TRUE(ReadUpdateRecord(read));
    EXPECT_EQ(read.keyFile, L"oa3.bin");
    EXPECT_EQ(LoadContinuation().keyPath, L"");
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
