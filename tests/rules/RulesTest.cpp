// The decisions that the sheet and the pages only carry out: which run a start makes, what the
// finish page offers and says, and when the banner picture is fetched anew.
#include <gtest/gtest.h>

#include <set>

#include "app/Outcome.h"
#include "app/RunMode.h"
#include "app/UpdateRun.h"
#include "completion/FinishRules.h"
#include "flashing/FlashProgress.h"
#include "retrieval/BannerRefresh.h"
#include "strings/StringTable.h"
#include "support/TempFolder.h"

namespace {
// A non-zero argument is passed on unchanged and outranks the record. With no argument, a recorded
// key alone turns the start into a continuation, and only then is the record to be cleared. The
// recorded name replaces the default one only when it is a bare file name.
TEST(RunModeRule, ArgumentAndRecordedKeyPath) {
    const struct {
        const char* label;
        int argument;
        const wchar_t* recorded;
        int resumeArg;
        const wchar_t* keyPath;
        bool clearRecord;
    } cases[] = {
        {"no argument, nothing recorded: normal run", 0, L"", 0, L"oa3.bin", false},
        {"no argument, a recorded key: continuation that clears the record", 0, L"saved.bin", kResumeFromRecord,
         L"saved.bin", true},
        {"run-once argument with a recorded key", kResumeFromRunOnce, L"saved.bin", kResumeFromRunOnce, L"saved.bin",
         false},
        {"run-once argument without a record", kResumeFromRunOnce, L"", kResumeFromRunOnce, L"oa3.bin", false},
        {"any other non-zero argument", -1, L"", -1, L"oa3.bin", false},
        // The record is the user's own: a path that is not a bare name never reaches the tool,
        // but it still says a key waits to be put back.
        {"recorded path with a folder", 0, L"C:\\Windows\\x.bin", kResumeFromRecord, L"oa3.bin", true},
        {"recorded path that is an option", kResumeFromRunOnce, L"/x", kResumeFromRunOnce, L"oa3.bin", false},
    };
    for (const auto& c : cases) {
        const RunMode mode = DecideRunMode(c.argument, c.recorded, L"oa3.bin");
        EXPECT_EQ(mode.resumeArg, c.resumeArg) << c.label;
        EXPECT_EQ(mode.keyPath, c.keyPath) << c.label;
        EXPECT_EQ(mode.clearRecord, c.clearRecord) << c.label;
        // Any non-zero value counts as a continuation, -1 included.
        EXPECT_EQ(mode.Continuation(), c.resumeArg != 0) << c.label;
    }
}

// Every start asks the machine's record first; the firmware's reported date decides before the
// boot, since a restart that keeps the boot time (a simulated one) still changes the date.
TEST(StartRule, TheRecordThenTheFirmwareThenTheBoot) {
    // The times matter only in relation to each other. A 0 in the rows below means that the time
    // is not known.
    constexpr unsigned long long kFlash = 1000;
    constexpr unsigned long long kBefore = 900;  // booted before the flash: the same boot
    constexpr unsigned long long kAfter = 1100;  // booted after it
    const wchar_t* kOld = L"05/20/2025";
    const wchar_t* kNew = L"09/01/2025";
    // While the phase is kFlashing, an old or unreadable date means a retry, whatever the boot
    // time. Once it is kWritten, the boot time settles what the date leaves open: 900 lies before
    // the flash at 1000, so the restart is still due, while 1100 lies after it, so the update did
    // not take. The new date gives a continuation in both phases, even with the boot time at 900.
    const struct {
        const char* label;
        bool recordFound;
        UpdatePhase phase;
        // An empty target date cannot be compared, so the boot time decides alone. A later boot
        // then counts as a continuation, where a known target that differs from the installed date
        // would give kNotApplied.
        const wchar_t* targetDate;
        unsigned long long flashTime;
        // When false, the installed date is empty and must not pass for the new firmware: the rows
        // expect the same answers as for the old date.
        bool dateRead;
        const wchar_t* installedDate;
        unsigned long long bootTime;
        StartKind start;
    } cases[] = {
        {"no record", false, UpdatePhase::kNone, L"", 0, true, kOld, kAfter, StartKind::kNormal},
        {"flashing, old firmware, same boot", true, UpdatePhase::kFlashing, kNew, kFlash, true, kOld, kBefore, StartKind::kRetry},
        {"flashing, old firmware, later boot", true, UpdatePhase::kFlashing, kNew, kFlash, true, kOld, kAfter, StartKind::kRetry},
        {"flashing, date unreadable", true, UpdatePhase::kFlashing, kNew, kFlash, false, L"", kAfter, StartKind::kRetry},
        {"flashing, but the new firmware runs", true, UpdatePhase::kFlashing, kNew, kFlash, true, kNew, kAfter,
         StartKind::kContinuation},
        {"written, new firmware", true, UpdatePhase::kWritten, kNew, kFlash, true, kNew, kAfter, StartKind::kContinuation},
        {"written, new firmware, boot time kept", true, UpdatePhase::kWritten, kNew, kFlash, true, kNew, kBefore,
         StartKind::kContinuation},
        {"written, the date in other letter case", true, UpdatePhase::kWritten, L"Sep 01 2025", kFlash, true,
         L"SEP 01 2025", kAfter, StartKind::kContinuation},
        {"written, old firmware, same boot", true, UpdatePhase::kWritten, kNew, kFlash, true, kOld, kBefore,
         StartKind::kRestartPending},
        {"written, old firmware, later boot", true, UpdatePhase::kWritten, kNew, kFlash, true, kOld, kAfter,
         StartKind::kNotApplied},
        {"written, date unreadable, later boot", true, UpdatePhase::kWritten, kNew, kFlash, false, L"", kAfter,
         StartKind::kNotApplied},
        {"written, boot time unknown", true, UpdatePhase::kWritten, kNew, kFlash, true, kOld, 0, StartKind::kNotApplied},
        {"written by an earlier version: no times", true, UpdatePhase::kWritten, kNew, 0, true, kOld, kBefore,
         StartKind::kNotApplied},
        {"written, target date unknown, same boot", true, UpdatePhase::kWritten, L"", kFlash, true, kOld, kBefore,
         StartKind::kRestartPending},
        {"written, target date unknown, later boot", true, UpdatePhase::kWritten, L"", kFlash, true, kOld, kAfter,
         StartKind::kContinuation},
        {"key restored: only the clean-up was left", true, UpdatePhase::kKeyRestored, kNew, kFlash, true, kNew, kAfter,
         StartKind::kNormal},
    };
    for (const auto& c : cases) {
        StartFacts facts;
        facts.recordFound = c.recordFound;
        facts.record.phase = c.phase;
        // Version and key file are the same in every row, so no expected result here depends on
        // them.
        facts.record.targetVersion = L"1.10";
        facts.record.targetDate = c.targetDate;
        facts.record.keyFile = L"oa3.bin";
        facts.record.flashTime = c.flashTime;
        // The boot during which the flash was made: 900, or 0 for a record without times. A row
        // whose current boot time is 900 is therefore still in that same boot.
        facts.record.bootTime = c.flashTime == 0 ? 0 : kBefore;
        facts.dateRead = c.dateRead;
        facts.installedDate = c.installedDate;
        facts.bootTime = c.bootTime;
        EXPECT_EQ(DecideStart(facts), c.start) << c.label;
    }
}

// The key backup never ends on "no key" while a saved key exists, and never saves nothing over it.
TEST(StartRule, WhereTheKeyBackupTakesTheKey) {
    // The first argument says whether the firmware holds a key, the second whether a saved one
    // exists. The firmware's key wins when both are there, and the saved one is used only when the
    // firmware has none.
    EXPECT_EQ(ChooseKeySource(true, true), KeySource::kFirmware);
    EXPECT_EQ(ChooseKeySource(true, false), KeySource::kFirmware);
    EXPECT_EQ(ChooseKeySource(false, true), KeySource::kSaved);
    EXPECT_EQ(ChooseKeySource(false, false), KeySource::kNone);
}

// Three stages offer a restart, and these are the ones that show the success text. In every other
// row an earlier choice is withdrawn, even kNow or kLater.
TEST(FinishRule, TextAndRestartChoiceByStage) {
    const struct {
        Stage stage;
        // The choice held before the page is shown. kNotOffered turns into kNow at a stage that
        // offers a restart, so restarting at once is the default.
        RestartChoice before;
        RestartChoice offered;
        FinishText text;
    } cases[] = {
        {Stage::kStart, RestartChoice::kNotOffered, RestartChoice::kNotOffered, FinishText::kOutcome},
        {Stage::kFailed, RestartChoice::kNow, RestartChoice::kNotOffered, FinishText::kOutcome},
        {Stage::kUpToDate, RestartChoice::kNotOffered, RestartChoice::kNotOffered, FinishText::kUpToDate},
        {Stage::kPostponed, RestartChoice::kLater, RestartChoice::kNotOffered, FinishText::kOutcome},
        {Stage::kUpdateFound, RestartChoice::kNotOffered, RestartChoice::kNow, FinishText::kSuccess},
        {Stage::kKeySaved, RestartChoice::kNotOffered, RestartChoice::kNow, FinishText::kSuccess},
        {Stage::kImageWritten, RestartChoice::kNotOffered, RestartChoice::kNow, FinishText::kSuccess},
        // The user's own choice stays when the page is shown again.
        {Stage::kImageWritten, RestartChoice::kLater, RestartChoice::kLater, FinishText::kSuccess},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RestartChoiceFor(c.stage, c.before), c.offered) << Narrow(StageName(c.stage));
        EXPECT_EQ(FinishTextFor(c.stage), c.text) << Narrow(StageName(c.stage));
    }
}

TEST(BannerRefreshRule, DueAfterTheIntervalInDays) {
    constexpr int kDay = 86400;
    constexpr int kNow = 1700000000;
    // The stored time is the low 32 bits read as signed: just past 2038 it is negative.
    constexpr int kPast2038 = static_cast<int>(0x80000000u);
    // The limit is inclusive: with an interval of 7 days, a gap of 604800 seconds is due and one
    // of 604799 is not.
    const struct {
        const char* label;
        int now;
        int last;
        // Kept as text and read up to the first character that is no digit, so "2 days" means 2.
        // Only 1 to 365 switch refreshing on; outside that range nothing is due, even when last is
        // 0 for never refreshed.
        const wchar_t* interval;
        bool due;
    } cases[] = {
        {"never refreshed", kNow, 0, L"7", true},
        {"exactly the interval ago", kNow, kNow - 7 * kDay, L"7", true},
        {"a second short of it", kNow, kNow - 7 * kDay + 1, L"7", false},
        {"a clock set back", kNow, kNow + kDay, L"1", false},
        {"interval of 365 days", kNow, kNow - 365 * kDay, L"365", true},
        {"interval above a year turns refreshing off", kNow, 0, L"366", false},
        {"interval of 0 turns it off", kNow, 0, L"0", false},
        {"interval that is no number", kNow, 0, L"weekly", false},
        {"leading digits count", kNow, kNow - 2 * kDay, L"2 days", true},
        {"across the 32-bit wrap", kPast2038, 0x7FFFFFFF - kDay, L"1", true},
    };
    // The last row needs the difference taken modulo 2^32: 0x80000000 less (0x7FFFFFFF - 86400) is
    // 86401, just over a day. It must then be read as signed, or the clock set back by a day would
    // look like a gap of 4294880896 seconds and count as due.
    for (const auto& c : cases) EXPECT_EQ(IsBannerRefreshDue(c.now, c.last, c.interval), c.due) << c.label;
}

// The finish page's text for each way a run ends, from the run value and a table alone.
TEST(FinishRule, OutcomeTextFromTheRun) {
    TempFolder folder;
    CStringTable strings;
    // The values carry quotation marks inside the XML text, while the expected texts have none, so
    // loading has to strip them. The names for kUpgradeNotApplied and kBiosNoKey are absent from
    // this table, which the two rows about missing texts rely on.
    strings.Load(folder.Write(L"table.xml",
                              "<r><string name=\"no_internet\">\"No network.\"</string>"
                              "<string name=\"upgrade_error\">\"The update failed.\"</string>"
                              "<string name=\"next_time_upgrade\">\"Later, then.\"</string>"
                              "<string name=\"current_bios_version_is_latest\">\"%s is the latest.\"</string>"
                              "<string name=\"upgrade_success_info\">\"Now at %s.\"</string></r>"));
    // Without a loaded table every row would fail for the same reason, so the test stops here.
    ASSERT_TRUE(strings.IsLoaded());
    const struct {
        const char* label;
        Stage stage;
        Outcome outcome;
        const wchar_t* installedVersion;
        const wchar_t* installedDate;
        // Date first, then version, as an earlier run noted them. When the installed version is
        // unknown but the installed date equals this date, the version beside it is shown. Without
        // such a pair the date itself is shown in brackets.
        RecordedBiosInfo recorded;
        // The version shown after a successful write. In the last row 1.09 is still the installed
        // version, yet the text has to name 1.10.
        const wchar_t* target;
        const wchar_t* shown;
    } cases[] = {
        {"failed: the outcome's text", Stage::kFailed, Outcome::kNoInternet, L"", L"", {}, L"", L"No network."},
        {"postponed", Stage::kPostponed, Outcome::kNextTimeUpgrade, L"", L"", {}, L"", L"Later, then."},
        {"a newer text missing from the table: its stand-in", Stage::kFailed, Outcome::kUpgradeNotApplied, L"", L"",
         {}, L"", L"The update failed."},
        {"a text without a stand-in missing", Stage::kFailed, Outcome::kBiosNoKey, L"", L"", {}, L"", L""},
        {"closed before anything was decided", Stage::kStart, Outcome::kNone, L"", L"", {}, L"", L""},
        {"up to date, version known", Stage::kUpToDate, Outcome::kNone, L"1.10", L"09/01/2025", {}, L"",
         L"1.10 is the latest."},
        {"up to date, an earlier run named the date", Stage::kUpToDate, Outcome::kNone, L"", L"09/01/2025",
         {L"09/01/2025", L"1.10"}, L"", L"1.10 is the latest."},
        {"up to date, only the date", Stage::kUpToDate, Outcome::kNone, L"", L"09/01/2025", {}, L"",
         L"(09/01/2025) is the latest."},
        {"written", Stage::kImageWritten, Outcome::kNone, L"1.09", L"", {}, L"1.10", L"Now at 1.10."},
    };
    for (const auto& c : cases) {
        UpdateRun run;
        run.stage = c.stage;
        run.outcome = c.outcome;
        // The order here is date, then version, the reverse of the columns above. Both are
        // strings, so a swap would compile.
        run.installed = {c.installedDate, c.installedVersion};
        run.offer.target = c.target;
        EXPECT_EQ(FinishOutcomeText(run, strings, c.recorded), c.shown) << c.label;
    }
}

// Every early end has a text of its own and, for the newer texts, an older stand-in.
TEST(OutcomeTable, EveryOutcomeHasItsOwnText) {
    size_t count = 0;
    const OutcomeEntry* table = OutcomeTable(count);
    // The count is pinned, so adding or removing an outcome means changing this number as well.
    ASSERT_EQ(count, 15u);
    std::set<std::wstring> names;
    for (size_t i = 0; i < count; ++i) {
        // Fatal on purpose of the next line, which builds a std::wstring from the pointer and must
        // not be given null.
        ASSERT_NE(table[i].textName, nullptr);
        // The second member of insert's result is false when the name is already in the set, which
        // is how a shared text name shows up.
        EXPECT_TRUE(names.insert(table[i].textName).second) << Narrow(table[i].textName);
        // Comparing addresses proves that the lookup returns this very entry. Two entries for one
        // outcome would fail as well, since the lookup can return only one of them.
        EXPECT_EQ(&OutcomeInfo(table[i].outcome), &table[i]);
    }
    EXPECT_STREQ(OutcomeInfo(Outcome::kManifestDownloadError).fallbackName, L"no_internet");
    EXPECT_STREQ(OutcomeInfo(Outcome::kEncryptionSuspendError).fallbackName, L"upgrade_error");
    EXPECT_STREQ(OutcomeInfo(Outcome::kUpgradeNotApplied).fallbackName, L"upgrade_error");
    // Every entry in the table has a text name, so kNone is answered from outside it. Callers can
    // look it up but must expect a null name.
    EXPECT_EQ(OutcomeInfo(Outcome::kNone).textName, nullptr);
}

// Each stage covers 33 points of the bar, rounded down: start + report * 33 / 100. A report of 70
// adds 23, giving 56 in the flash stage, which starts at 33, and 89 in the injection stage, which
// starts at 66.
TEST(FlashProgressRule, BarPositionsByPhase) {
    const struct {
        int report;
        int keySaved;
        int imageWritten;
    } cases[] = {
        {0, 33, 66}, {30, 42, 75}, {33, 43, 76}, {60, 52, 85}, {66, 54, 87},
        {70, 56, 89}, {80, 59, 92}, {90, 62, 95}, {100, 66, 99},
        // Past 100 (more than 33 flash lines) the bar stays at the end of the stage's third.
        {121, 66, 100}, {400, 66, 100},
    };
    for (const auto& c : cases) {
        // The flash phase stops at 66, where the injection phase begins, so the bar never runs
        // backwards between the two. Unlimited, a report of 121 would give 72.
        EXPECT_EQ(FlashBarPosition(BarPhase::kFlash, c.report), c.keySaved) << c.report;
        // A report of exactly 100 gives 99 here; the bar reaches 100 only with a report beyond
        // that.
        EXPECT_EQ(FlashBarPosition(BarPhase::kInjection, c.report), c.imageWritten) << c.report;
        EXPECT_EQ(FlashBarPosition(BarPhase::kPreparation, c.report), 0) << c.report;
    }
}

TEST(FlashProgressRule, ReportsOfTheRuns) {
    // The report is lines * 100 / 33, rounded down: 10 lines give 30 and 32 give 96. It is not
    // limited to 100, so 40 lines give 121, and FlashBarPosition has to hold the bar back.
    const struct {
        int lines;
        int report;
    } flash[] = {{0, 0}, {1, 3}, {10, 30}, {32, 96}, {33, 100}, {40, 121}};
    for (const auto& c : flash) EXPECT_EQ(FlashLineReport(c.lines), c.report) << c.lines << " lines";
    // Only chunks 5, 10, 15 and 20 report, each with 50 plus twice its number: chunk 15 gives 80.
    // The value -1 means that there is nothing to report and is not a position for the bar.
    const struct {
        int chunk;
        int report;
    } injection[] = {{1, -1}, {4, -1}, {5, 60}, {6, -1}, {10, 70}, {15, 80}, {20, 90}, {25, -1}, {30, -1}};
    for (const auto& c : injection) EXPECT_EQ(InjectionChunkReport(c.chunk), c.report) << "chunk " << c.chunk;
}
}  // namespace
