/*
 * Checks how a release date in the registry becomes an upgrade decision, and how the installed
 * firmware is then named for display. The date is looked up in the manifest's map to get the
 * installed version, that version picks an upgrade path, and the device's latest version settles
 * whether an update is offered. The date and version are also recorded in the user's profile,
 * where a later run can fall back on them. Tests that touch the registry open a sandbox before
 * they write or read a value, because the code under test reads its input from there and leaves
 * its record there.
 */
#include <gtest/gtest.h>

#include "domain/discovery/Manifest.h"
#include "domain/discovery/VersionDecision.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"

namespace {
const wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";

// Looks up the recorded value by its full profile key instead of through LoadRecordedBiosInfo, so
// a test can tell a value that was never written from one written as empty.
std::wstring ProfileValue(const wchar_t* name, bool* exists) {
    return ReadRegString(HKEY_CURRENT_USER, ProfileKey(ThisProgramName(), L"BiosUpgrade"), name, exists);
}

// Gives outcomes as text so that a failed expectation prints words and not enum numbers. The
// switch has no default; a value outside the listed ones falls through to "?".
const char* OutcomeName(LookupOutcome outcome) {
    switch (outcome) {
        case LookupOutcome::NoInstalledDate: return "no installed date";
        case LookupOutcome::NotIdentified: return "not identified";
        case LookupOutcome::NoUpgradePath: return "no upgrade path";
        case LookupOutcome::UpToDate: return "up to date";
        case LookupOutcome::UpdateAvailable: return "update available";
        case LookupOutcome::OutsideRollout: return "outside the rollout";
    }
    return "?";
}

// One device with one upgrade path, and a map of the releases this machine may carry.
std::string Manifest(const std::string& latest, const std::string& current, const std::string& dest) {
    // The target version also names the file in the URL, so each case can predict the URL from
    // dest. Only one path exists: with current "1.09", a machine on 1.08 is found in the map but
    // has nowhere to go.
    return "<update><device latestversion=\"" + latest + "\"><version current=\"" + current + "\" dest=\"" + dest +
           "\"><release><url>http://127.0.0.1/" + dest + ".bin</url><md5>00ff</md5>"
           "<description language=\"en\">Fixes</description></release></version></device>"
           "<map date=\"01/10/2020\" ver=\"1.08\"/><map date=\"03/15/2021\" ver=\"1.09\"/>"
           "<map date=\"05/01/2021\" ver=\"1.9\"/><map date=\"04/20/2022\" ver=\"1.10\"/></update>";
}

TEST(VersionDecision, Outcomes) {
    const struct {
        const char* name;
        const wchar_t* registryDate;  // nullptr: the value is missing
        std::string manifest;         // empty: no file
        LookupOutcome outcome;
        const wchar_t* installedDate;
        const wchar_t* installedVersion;
        const wchar_t* serBiosVersion;
        // The map's date for the target version, a different lookup from the installed date. It is
        // empty when the map lacks the target, as with 1.11.
        const wchar_t* newBiosDate;
        const wchar_t* romUrl;
        // Recording depends on the version being identified, not on an update being found:
        // 01/10/2020 maps to 1.08, which has no path, yet both values are written.
        bool profileWritten;
    } cases[] = {
        {"1.09 below 1.10", L"03/15/2021", Manifest("1.10", "1.09", "1.10"), LookupOutcome::UpdateAvailable,
         L"03/15/2021", L"1.09", L"1.10", L"04/20/2022", L"http://127.0.0.1/1.10.bin", true},
        {"1.9 is not below 1.10", L"05/01/2021", Manifest("1.10", "1.9", "1.10"), LookupOutcome::UpToDate,
         L"05/01/2021", L"1.9", L"1.10", L"04/20/2022", L"http://127.0.0.1/1.10.bin", true},
        {"installed equals latest although a path exists; target not in the map", L"04/20/2022",
         Manifest("1.10", "1.10", "1.11"), LookupOutcome::UpToDate, L"04/20/2022", L"1.10", L"1.11", L"",
         L"http://127.0.0.1/1.11.bin", true},
        {"the latest version decides, not the target", L"03/15/2021", Manifest("1.09", "1.09", "1.10"),
         LookupOutcome::UpToDate, L"03/15/2021", L"1.09", L"1.10", L"04/20/2022", L"http://127.0.0.1/1.10.bin", true},
        {"no upgrade path for an older version", L"01/10/2020", Manifest("1.10", "1.09", "1.10"),
         LookupOutcome::NoUpgradePath, L"01/10/2020", L"1.08", L"", L"", L"", true},
        {"date not in the map", L"01/01/2019", Manifest("1.10", "1.09", "1.10"), LookupOutcome::NotIdentified,
         L"01/01/2019", L"", L"", L"", L"", false},
        {"same day without the leading zero", L"3/15/2021", Manifest("1.10", "1.09", "1.10"),
         LookupOutcome::NotIdentified, L"3/15/2021", L"", L"", L"", L"", false},
        {"manifest missing", L"03/15/2021", "", LookupOutcome::NotIdentified, L"03/15/2021", L"", L"", L"", L"",
         false},
        {"no release date in the registry", nullptr, Manifest("1.10", "1.09", "1.10"), LookupOutcome::NoInstalledDate,
         L"", L"", L"", L"", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since the cases that expect nothing in the profile would
        // otherwise find what an earlier case recorded.
        RegistrySandbox sandbox;
        TempFolder folder;
        // A null date writes nothing, which leaves the value missing and not merely empty.
        if (c.registryDate) WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", c.registryDate);
        // An unreadable manifest never gets here (the lookup ends before); an unloaded one reads as empty.
        CManifest manifest;
        if (!c.manifest.empty()) {
            ASSERT_TRUE(manifest.Load(folder.Write(L"update.xml", c.manifest)));
        }
        LookupFindings findings;
        int pauses = 0;
        std::wstring targetAtPause;
        // The callback captures findings by reference and copies the target while the decision is
        // still running. Checking findings only after the return could not show that the target
        // was filled in before the pause.
        const LookupOutcome outcome = IdentifyAndDecide(manifest, false, RecordedBiosInfoKey(), findings, [&] {
            ++pauses;
            targetAtPause = findings.offer.target;
        });
        EXPECT_STREQ(OutcomeName(outcome), OutcomeName(c.outcome));
        EXPECT_EQ(findings.installed.date, c.installedDate);
        EXPECT_EQ(findings.installed.version, c.installedVersion);
        EXPECT_EQ(findings.offer.target, c.serBiosVersion);
        EXPECT_EQ(findings.targetDate, c.newBiosDate);
        EXPECT_EQ(findings.offer.url, c.romUrl);
        // The pause before the comparison comes once the fields it announces are written.
        const bool compared = c.outcome == LookupOutcome::UpToDate || c.outcome == LookupOutcome::UpdateAvailable;
        // Outcomes that end before the versions are compared must not pause at all, and the others
        // pause exactly once.
        EXPECT_EQ(pauses, compared ? 1 : 0);
        if (compared) {
            EXPECT_EQ(targetAtPause, c.serBiosVersion);
        }

        bool dateRecorded = false;
        bool versionRecorded = false;
        const std::wstring recordedDate = ProfileValue(L"BiosReleaseDate", &dateRecorded);
        const std::wstring recordedVersion = ProfileValue(L"BiosVersion", &versionRecorded);
        EXPECT_EQ(dateRecorded, c.profileWritten);
        EXPECT_EQ(versionRecorded, c.profileWritten);
        if (c.profileWritten) {
            EXPECT_EQ(recordedDate, c.installedDate);
            EXPECT_EQ(recordedVersion, c.installedVersion);
        }
    }
}

// Versions are compared as text, not as numbers. "1.9" is not below "1.10" because at the third
// character '9' is greater than '1', while "1.09" is below it because '0' is smaller than '1'.
TEST(VersionDecision, ComparisonIsOrdinalByCodeUnit) {
    // The first unit, 0xD83D, is less than 0xFF21, so the pair sorts below U+FF21. By code point,
    // 0x1F600 would sort above it and the result would flip.
    const wchar_t kSurrogatePair[] = {0xD83D, 0xDE00, 0};  // U+1F600
    const struct {
        const wchar_t* installed;
        const wchar_t* latest;
        bool below;
    } cases[] = {
        {L"1.09", L"1.10", true},
        {L"1.9", L"1.10", false},
        {L"1.10", L"1.9", true},
        {L"1.10", L"1.10", false},
        {L"1.1", L"1.10", true},   // a prefix is smaller
        {L"1.10", L"1.1", false},
        {L"", L"1.0", true},
        {L"", L"", false},
        {L"A1", L"a1", true},      // letter case counts
        {L"a1", L"A1", false},
        {L"V1.10", L"v1.10", true},
        {L"\u00E91", L"z1", false},          // unsigned: U+00E9 above 'z'
        {L"\u7FFF", L"\u8000", true},        // no sign in 16-bit units
        {kSurrogatePair, L"\uFF21", true},  // code units, not code points
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsVersionBelow(c.installed, c.latest), c.below)
            << Narrow(c.installed) << " vs " << Narrow(c.latest);
}

TEST(VersionDecision, ReleaseDateReadAsStored) {
    const std::wstring fits(126, L'1');  // 254 bytes with the terminator
    // One character more makes 128 units with the terminator, or 256 bytes, and the read is
    // refused, not cut short.
    const std::wstring tooLong(127, L'1');
    const struct {
        const char* name;
        const wchar_t* stored;  // nullptr: missing
        bool read;
    } cases[] = {
        {"plain", L"03/15/2021", true},
        {"blanks and letters kept", L" 15-Mar-2021 ", true},
        {"126 characters fit the buffer", fits.c_str(), true},
        {"127 characters do not", tooLong.c_str(), false},
        {"missing", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySandbox sandbox;
        if (c.stored) WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", c.stored);
        // A marker value: a failed read must leave the caller's string as it was, neither cleared
        // nor partly filled.
        std::wstring date = L"before";
        EXPECT_EQ(ReadBiosReleaseDate(date), c.read);
        EXPECT_EQ(date, c.read ? std::wstring(c.stored) : std::wstring(L"before"));
    }
}

TEST(VersionDecision, RecordedPairRoundTrip) {
    RegistrySandbox sandbox;
    // With nothing recorded yet, loading yields two empty strings and reports no error.
    RecordedBiosInfo recorded = LoadRecordedBiosInfo();
    EXPECT_EQ(recorded.date, L"");
    EXPECT_EQ(recorded.version, L"");
    // Saving is given its key while loading takes none, so this also shows that both use the same
    // place.
    SaveRecordedBiosInfo(RecordedBiosInfoKey(), L"04/20/2022", L"1.10");
    recorded = LoadRecordedBiosInfo();
    EXPECT_EQ(recorded.date, L"04/20/2022");
    EXPECT_EQ(recorded.version, L"1.10");
}

TEST(InstalledFirmwareName, NamingRule) {
    // The installed version wins, even over a different recorded one. Without it, the recorded
    // version is used if it is not empty and its date equals the installed date, ignoring letter
    // case. Failing that, the date is shown in parentheses, and with no installed date the name is
    // empty. Dates are matched as text: 3/15/2021 and 03/15/2021 differ, so 1.07 is not used.
    const struct {
        const char* name;
        const wchar_t* installedVersion;
        const wchar_t* installedDate;
        const wchar_t* recordedDate;
        const wchar_t* recordedVersion;
        const wchar_t* shown;
    } cases[] = {
        {"version known", L"1.09", L"03/15/2021", L"03/15/2021", L"0.99", L"1.09"},
        {"only the date", L"", L"03/15/2021", L"", L"", L"(03/15/2021)"},
        {"date recorded by an earlier run", L"", L"03/15/2021", L"03/15/2021", L"1.07", L"1.07"},
        {"recorded date in other letter case", L"", L"15-mar-2021", L"15-MAR-2021", L"1.07", L"1.07"},
        {"recorded date of another firmware", L"", L"3/15/2021", L"03/15/2021", L"1.07", L"(3/15/2021)"},
        {"recorded date without a version", L"", L"03/15/2021", L"03/15/2021", L"", L"(03/15/2021)"},
        {"neither version nor date", L"", L"", L"03/15/2021", L"1.07", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both arguments take the date first and then the version, while the table lists the
        // installed version before its date. Both are strings, so a swap would still compile.
        EXPECT_EQ(InstalledFirmwareName({c.installedDate, c.installedVersion}, {c.recordedDate, c.recordedVersion}),
                  c.shown);
    }
}
}  // namespace
