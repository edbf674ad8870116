// The decisions that the sheet and the pages only carry out: what the finish page offers and says,
// and when the banner picture is fetched anew.
#include <gtest/gtest.h>

#include <set>

#include "domain/strings/StringTable.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "wizard/completion/FinishRules.h"
#include "wizard/flashing/FlashProgress.h"
#include "wizard/retrieval/BannerRefresh.h"
#include "wizard/sheet/Outcome.h"
#include "wizard/sheet/UpdateRun.h"

namespace {
// `before` is the choice the run already holds and `offered` the one the page should show. A
// failed run drops even an earlier "now", while a successful one starts at "now" only if nothing
// was chosen yet.
TEST(FinishRule, TextAndRestartChoiceByStage) {
    const struct {
        Stage stage;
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
        // The stage's name is printed on failure, since the rows carry no label of their own.
        EXPECT_EQ(RestartChoiceFor(c.stage, c.before), c.offered) << Narrow(StageName(c.stage));
        EXPECT_EQ(FinishTextFor(c.stage), c.text) << Narrow(StageName(c.stage));
    }
}

// The interval is text, taken as a whole number of days from 1 to 365; anything else switches
// refreshing off, even when no refresh was ever recorded.
TEST(BannerRefreshRule, DueAfterTheIntervalInDays) {
    constexpr int kDay = 86400;
    constexpr int kNow = 1700000000;
    // The stored time is the low 32 bits read as signed: just past 2038 it is negative.
    constexpr int kPast2038 = static_cast<int>(0x80000000u);
    // Seven days are 604800 seconds, so a refresh at 1699395200 is due at 1700000000, and one a
    // second later, with 604799 seconds gone, is not. In the last row `now` is -2147483648 and
    // `last` is 2147397247: modulo 2^32 they lie 86401 seconds apart, just over the one day asked
    // for. A clock set back has to come out as a negative age, not as a huge one.
    const struct {
        const char* label;
        int now;
        int last;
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
    for (const auto& c : cases) EXPECT_EQ(IsBannerRefreshDue(c.now, c.last, c.interval), c.due) << c.label;
}

// The finish page's text for each way a run ends, from the run value and a table alone.
TEST(FinishRule, OutcomeTextFromTheRun) {
    // The table is written here rather than shipped, so that some texts are missing on purpose:
    // upgrade_not_applied falls back to upgrade_error, while bios_no_key has no fallback and gives
    // an empty text.
    TempFolder folder;
    CStringTable strings;
    strings.Load(folder.Write(L"table.xml",
                              "<r><string name=\"no_internet\">\"No network.\"</string>"
                              "<string name=\"upgrade_error\">\"The update failed.\"</string>"
                              "<string name=\"next_time_upgrade\">\"Later, then.\"</string>"
                              "<string name=\"current_bios_version_is_latest\">\"%s is the latest.\"</string>"
                              "<string name=\"upgrade_success_info\">\"Now at %s.\"</string></r>"));
    // Without a loaded table each row would fail for the same unrelated reason, so the test stops
    // here.
    ASSERT_TRUE(strings.IsLoaded());
    // For an up-to-date run the version is sought in order: the installed version, then the
    // recorded one if its date is the installed date, then the date itself in brackets. A written
    // run names the offer's target, so the last row says 1.10 although 1.09 is installed.
    const struct {
        const char* label;
        Stage stage;
        Outcome outcome;
        const wchar_t* installedVersion;
        const wchar_t* installedDate;
        RecordedBiosInfo recorded;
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
        // The date comes first and the version second, the reverse of the order in the rows; both
        // are strings, so a swap would still compile.
        run.installed = {c.installedDate, c.installedVersion};
        run.offer.target = c.target;
        EXPECT_EQ(FinishOutcomeText(run, strings, c.recorded), c.shown) << c.label;
    }
}

// A retry that ends before its flash leaves the firmware as the cut-short flash left it: in both
// shipped tables it says the update is still unfinished, never that nothing was changed, and a
// normal run's texts stay the outcome's own. Every outcome has its row.
TEST(FinishRule, RetryOutcomeTextSaysTheUpdateIsUnfinished) {
    // The last two columns are names of table entries, not texts. Where both are the same, a retry
    // has no wording of its own and the outcome's text must suit both kinds of run.
    const struct {
        Outcome outcome;
        Stage stage;
        const wchar_t* normal;
        const wchar_t* retry;
    } cases[] = {
        {Outcome::kCannotContinue, Stage::kFailed, L"cannot_continue", L"cannot_continue_unfinished"},
        {Outcome::kLow30Power, Stage::kFailed, L"low_30_power", L"low_30_power"},
        {Outcome::kLow10Power, Stage::kFailed, L"low_10_power", L"low_10_power"},
        {Outcome::kNoInternet, Stage::kFailed, L"no_internet", L"no_internet_unfinished"},
        {Outcome::kManifestDownloadError, Stage::kFailed, L"manifest_download_error",
         L"manifest_download_error_unfinished"},
        {Outcome::kNoCurrentBiosVersion, Stage::kFailed, L"no_current_bios_version", L"no_current_bios_version"},
        {Outcome::kNextTimeUpgrade, Stage::kPostponed, L"next_time_upgrade", L"next_time_upgrade_unfinished"},
        {Outcome::kBiosDownloadError, Stage::kFailed, L"bios_download_error", L"bios_download_error_unfinished"},
        {Outcome::kBiosChecksumError, Stage::kFailed, L"bios_checksum_error", L"bios_checksum_error_unfinished"},
        {Outcome::kBiosNoKey, Stage::kFailed, L"bios_no_key", L"bios_no_key_unfinished"},
        {Outcome::kObtainKeyError, Stage::kFailed, L"obtain_key_error", L"obtain_key_error_unfinished"},
        {Outcome::kEncryptionSuspendError, Stage::kFailed, L"encryption_suspend_error",
         L"encryption_suspend_error_unfinished"},
        // From the flash on, the outcome's own text is about this run's flash.
        {Outcome::kUpgradeError, Stage::kFailed, L"upgrade_error", L"upgrade_error"},
        {Outcome::kInjectKeyError, Stage::kFailed, L"inject_key_error", L"inject_key_error"},
        {Outcome::kUpgradeNotApplied, Stage::kFailed, L"upgrade_not_applied", L"upgrade_not_applied"},
        {Outcome::kKeyLost, Stage::kFailed, L"key_lost", L"key_lost"},
        {Outcome::kUnfinishableUpdate, Stage::kFailed, L"update_unfinishable", L"update_unfinishable"},
    };
    size_t outcomes = 0;
    // Only the count is wanted here, and it comes back through the reference.
    OutcomeTable(outcomes);
    // The comparison is by number alone: a new outcome stops the test until it gets a row, but a
    // row entered twice in place of another would not be noticed.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), outcomes) << "an outcome without its row";
    // Both tables are read from the test program's folder, so they have to be there next to it.
    for (const wchar_t* file : {L"default.xml", L"zh.xml"}) {
        CStringTable strings;
        strings.Load(TestProgramFolder() + L"\\" + file);
        ASSERT_TRUE(strings.IsLoaded()) << Narrow(file);
        for (const auto& c : cases) {
            SCOPED_TRACE(Narrow(std::wstring(file) + L": " + c.normal));
            std::wstring normal;
            std::wstring retry;
            // Both names must exist in the table itself. FinishOutcomeText falls back when a
            // retry's text is missing, so the lookup is what reports the gap by name.
            ASSERT_TRUE(strings.Lookup(c.normal, normal));
            ASSERT_TRUE(strings.Lookup(c.retry, retry));
            // A fresh run counts as a normal one, so `start` is left alone for the first check.
            UpdateRun run;
            run.stage = c.stage;
            run.outcome = c.outcome;
            EXPECT_EQ(FinishOutcomeText(run, strings, {}), normal) << "a normal run";
            // Only the kind of start changes between the two checks, so a difference in the text
            // can come from nothing else.
            run.start = StartKind::kRetry;
            const std::wstring shown = FinishOutcomeText(run, strings, {});
            EXPECT_EQ(shown, retry) << "a retry";
            // Both phrases are searched for in both languages' texts, which also covers the rows
            // where the retry shares the normal text.
            EXPECT_EQ(shown.find(L"Nothing has been changed"), std::wstring::npos);
            EXPECT_EQ(shown.find(L"\u672A\u505A\u4EFB\u4F55\u66F4\u6539"), std::wstring::npos);  // "nothing has been changed"
        }
    }
}

// A table from before the retry's texts shows the outcome's own; a retry that got to its flash
// shows what the flash came to.
TEST(FinishRule, RetryOutcomeTextWithoutItsOwnText) {
    // bios_download_error_unfinished is left out of this table, so the retry has to fall back to
    // bios_download_error.
    TempFolder folder;
    CStringTable strings;
    strings.Load(folder.Write(L"table.xml",
                              "<r><string name=\"bios_download_error\">\"Not downloaded.\"</string>"
                              "<string name=\"upgrade_success_info\">\"Now at %s.\"</string></r>"));
    ASSERT_TRUE(strings.IsLoaded());
    UpdateRun run;
    run.start = StartKind::kRetry;
    run.stage = Stage::kFailed;
    run.outcome = Outcome::kBiosDownloadError;
    EXPECT_EQ(FinishOutcomeText(run, strings, {}), L"Not downloaded.");
    // The same run goes on as a retry whose flash succeeded. The outcome is cleared too, and the
    // success text takes its version from the offer's target.
    run.stage = Stage::kImageWritten;
    run.outcome = Outcome::kNone;
    run.offer.target = L"1.10";
    EXPECT_EQ(FinishOutcomeText(run, strings, {}), L"Now at 1.10.");
}

// Every early end has a text of its own and, for the newer texts, an older stand-in.
TEST(OutcomeTable, EveryOutcomeHasItsOwnText) {
    size_t count = 0;
    const OutcomeEntry* table = OutcomeTable(count);
    // A fixed number, so adding or removing an outcome has to be a deliberate change here as well
    // as in the retry rows above.
    ASSERT_EQ(count, 17u);
    std::set<std::wstring> names;
    for (size_t i = 0; i < count; ++i) {
        // This stops the test rather than just failing, because the next line builds a string from
        // the pointer.
        ASSERT_NE(table[i].textName, nullptr);
        // insert reports false for a name already in the set, so two outcomes that share a text
        // are caught at the second one.
        EXPECT_TRUE(names.insert(table[i].textName).second) << Narrow(table[i].textName);
        // Compares addresses, not contents: OutcomeInfo must return the table's own entry, and
        // each outcome must lead back to the row it stands in. A second row for the same outcome
        // would fail here.
        EXPECT_EQ(&OutcomeInfo(table[i].outcome), &table[i]);
    }
    // These are the texts shown when a string table lacks the newer entry. Each is the name of an
    // entry, so it has to match the string table's spelling exactly.
    EXPECT_STREQ(OutcomeInfo(Outcome::kManifestDownloadError).fallbackName, L"no_internet");
    EXPECT_STREQ(OutcomeInfo(Outcome::kEncryptionSuspendError).fallbackName, L"upgrade_error");
    EXPECT_STREQ(OutcomeInfo(Outcome::kUpgradeNotApplied).fallbackName, L"upgrade_error");
    EXPECT_STREQ(OutcomeInfo(Outcome::kKeyLost).fallbackName, L"inject_key_error");
    EXPECT_STREQ(OutcomeInfo(Outcome::kUnfinishableUpdate).fallbackName, L"upgrade_error");
    // kNone still gets an entry that can be read, with a null name. It is not one of the table's
    // rows, since those were all found to have a name.
    EXPECT_EQ(OutcomeInfo(Outcome::kNone).textName, nullptr);
}

// Each phase owns its range, one after the other, so a report can only move the bar forward
// from where the phase before it left it.
TEST(FlashProgressRule, BarPositionsByPhase) {
    // Preparation covers 0 to 10, the flash 10 to 66 and the injection 66 to 100. A report is a
    // percentage of its phase, rounded down: 40 gives 10 + 40 * 56 / 100 = 32 in the flash and 66
    // + 40 * 34 / 100 = 79 in the injection. An unmeasured report stays at the phase's start, and
    // 121 counts as 100.
    const struct {
        int report;
        int preparation;
        int flash;
        int injection;
    } cases[] = {
        {kNotMeasured, 0, 10, 66}, {0, 0, 10, 66}, {40, 4, 32, 79}, {100, 10, 66, 100},
        // A report out of range stays inside its phase.
        {121, 10, 66, 100},
    };
    for (const auto& c : cases) {
        // Each report is tried in all three phases, so a change to one boundary shows up on both
        // sides of it.
        EXPECT_EQ(FlashBarPosition(BarPhase::kPreparation, c.report), c.preparation) << c.report;
        EXPECT_EQ(FlashBarPosition(BarPhase::kFlash, c.report), c.flash) << c.report;
        EXPECT_EQ(FlashBarPosition(BarPhase::kInjection, c.report), c.injection) << c.report;
    }
}

TEST(FlashProgressRule, ReportsOfTheInjection) {
    // Only chunks 5, 10, 15 and 20 give a report, equal to 50 plus twice the chunk number; -1
    // stands for no report. Chunks 25 and 30 show that being a multiple of five is not enough. On
    // the bar, chunk 5's report of 60 lands at 66 + 60 * 34 / 100 = 86.
    const struct {
        int chunk;
        int report;
    } injection[] = {{1, -1}, {4, -1}, {5, 60}, {6, -1}, {10, 70}, {15, 80}, {20, 90}, {25, -1}, {30, -1}};
    for (const auto& c : injection) EXPECT_EQ(InjectionChunkReport(c.chunk), c.report) << "chunk " << c.chunk;
}
}  // namespace
