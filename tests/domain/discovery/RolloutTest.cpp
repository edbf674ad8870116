// The rollout share as the manifest writes it, a tablet's bucket, and what the decision makes of
// both with the machine's identity in a registry of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "domain/discovery/Manifest.h"
#include "domain/discovery/Rollout.h"
#include "domain/discovery/VersionDecision.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"

namespace {
const wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
const wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";

TEST(Rollout, ShareIsAWholeNumberFromZeroToAHundred) {
    const struct {
        const wchar_t* text;
        int share;  // -1: refused
    } cases[] = {
        {L"0", 0},    {L"5", 5},    {L"100", 100}, {L"007", 7},  {L"101", -1}, {L"1000", -1},
        {L"-1", -1},  {L"5%", -1},  {L"5.0", -1},  {L"", -1},    {L"+5", -1},  {L"\uFF15", -1},
    };
    for (const auto& c : cases) {
        int share = -1;
        EXPECT_EQ(ParseRolloutShare(c.text, share), c.share >= 0) << Narrow(c.text);
        if (c.share >= 0) {
            EXPECT_EQ(share, c.share) << Narrow(c.text);
        }
    }
}

// The README tells the maker how to compute a bucket; these values come from that description
// (SHA-256 of "guid:version" in lower case, first 8 bytes big-endian, modulo 100), worked out apart.
TEST(Rollout, BucketAsTheMakerComputesIt) {
    const struct {
        const wchar_t* guid;
        const wchar_t* version;
        int bucket;
    } cases[] = {
        {L"3f2504e0-4f89-11d3-9a0c-0305e82c3301", L"1.10", 1},
        {L"3F2504E0-4F89-11D3-9A0C-0305E82C3301", L"1.10", 1},
        {L"3f2504e0-4f89-11d3-9a0c-0305e82c3301", L"1.11", 67},
        {L"c0ffee00-1234-5678-9abc-def012345678", L"1.10", 90},
    };
    for (const auto& c : cases) EXPECT_EQ(RolloutBucket(c.guid, c.version), c.bucket) << Narrow(c.guid) << " " << Narrow(c.version);
}

// Every bucket is reached about as often over many machines, and one machine's places for two
// releases are not the same.
TEST(Rollout, BucketsSpreadOverTheFleet) {
    constexpr int kMachines = 20000;
    int count[100] = {};
    int samePlace = 0;
    for (int i = 0; i < kMachines; ++i) {
        wchar_t guid[40] = {};
        std::swprintf(guid, 40, L"%08x-4f89-11d3-9a0c-%012x", i * 2654435761u, i);
        const int bucket = RolloutBucket(guid, L"1.10");
        ASSERT_GE(bucket, 0);
        ASSERT_LT(bucket, 100);
        ++count[bucket];
        if (RolloutBucket(guid, L"1.11") == bucket) ++samePlace;
        ASSERT_EQ(RolloutBucket(guid, L"1.10"), bucket) << "the same machine and release keep their place";
    }
    for (int bucket = 0; bucket < 100; ++bucket) {
        EXPECT_GT(count[bucket], 140) << bucket;
        EXPECT_LT(count[bucket], 260) << bucket;
    }
    EXPECT_LT(samePlace, kMachines / 50) << "another release reaches other tablets first";
}

std::string Manifest(const std::string& rollout) {
    return "<update><map date=\"05/20/2025\" ver=\"1.09\"/><map date=\"09/01/2025\" ver=\"1.10\"/>"
           "<device latestversion=\"1.10\"><version current=\"1.09\" dest=\"1.10\"><release>"
           "<url>https://u.example.com/1.10.bin</url><md5>00ff</md5>" + rollout +
           "<description language=\"en\">Fixes</description></release></version></device></update>";
}

// With the machine's identity as the registry holds it (or without one): who is offered the release.
TEST(Rollout, OfferedOnlyBelowTheShare) {
    const std::wstring guid = L"c0ffee00-1234-5678-9abc-def012345678";  // bucket 90 for 1.10
    const struct {
        const char* what;
        const wchar_t* machineGuid;  // nullptr: no value
        std::string rollout;
        LookupOutcome outcome;
        int share;
        int bucket;
    } cases[] = {
        {"no share: every tablet", guid.c_str(), "", LookupOutcome::UpdateAvailable, 100, 90},
        {"one above the bucket", guid.c_str(), "<rollout>91</rollout>", LookupOutcome::UpdateAvailable, 91, 90},
        {"at the bucket", guid.c_str(), "<rollout>90</rollout>", LookupOutcome::OutsideRollout, 90, 90},
        {"pulled", guid.c_str(), "<rollout>0</rollout>", LookupOutcome::OutsideRollout, 0, 90},
        {"no identity: the last bucket, reached at 100", nullptr, "<rollout>99</rollout>",
         LookupOutcome::OutsideRollout, 99, kUnplacedBucket},
        {"no identity, everyone", nullptr, "<rollout>100</rollout>", LookupOutcome::UpdateAvailable, 100,
         kUnplacedBucket},
        {"an empty identity is none", L"", "<rollout>99</rollout>", LookupOutcome::OutsideRollout, 99, kUnplacedBucket},
        // A share nobody can read reaches nobody: the path is not used at all.
        {"a share past 100", guid.c_str(), "<rollout>150</rollout>", LookupOutcome::NoUpgradePath, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox sandbox;
        TempFolder folder;
        WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", L"05/20/2025");
        if (c.machineGuid != nullptr) WriteRegString(HKEY_LOCAL_MACHINE, kCryptographyKey, L"MachineGuid", c.machineGuid);
        CManifest manifest;
        ASSERT_TRUE(manifest.Load(folder.Write(L"update.xml", Manifest(c.rollout))));
        LookupFindings findings;
        EXPECT_EQ(static_cast<int>(IdentifyAndDecide(manifest, false, RecordedBiosInfoKey(), findings, nullptr)),
                  static_cast<int>(c.outcome));
        EXPECT_EQ(findings.rolloutJudged, c.bucket >= 0);
        if (c.bucket < 0) continue;
        EXPECT_EQ(findings.offer.target, L"1.10");
        EXPECT_EQ(findings.rollout.share, c.share);
        EXPECT_EQ(findings.rollout.bucket, c.bucket);
    }
}
}  // namespace
