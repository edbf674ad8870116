// What a start does with the state machine's judgement, the record and the argument it was given:
// pure, so every kind of start is one row.
#include <gtest/gtest.h>

#include <string>

#include "domain/records/RunMode.h"
#include "wizard/startup/StartPlan.h"

namespace {
// A record as it stands once the image is written, for the tests to hand to PlanStart. The two
// versions differ (1.10 as target, 1.09 as the one before), so a plan that mixed them up would
// show. Only the key file's name is a parameter, because one test varies it.
UpdateRecord WrittenRecord(const std::wstring& keyFile = L"oa3.bin") {
    UpdateRecord record;
    record.phase = UpdatePhase::kWritten;
    record.targetVersion = L"1.10";
    record.targetDate = L"09/01/2025";
    record.fromVersion = L"1.09";
    record.keyFile = keyFile;
    // PlanStart is told the kind of start by its caller, so this same record serves both as the
    // tablet's own and as another machine's. The id matters only where the log note for a foreign
    // record quotes it.
    record.machineId = L"{other}";
    return record;
}

// Each row gives the judgement and the argument, then what the plan must make of them. The
// argument planned can differ from the one given: a normal start given kResumeFromRunOnce is
// planned with 0, while a continuation given 0 is planned with kResumeFromRecord.
TEST(StartPlan, EachKindOfStartShowsItsPagesAndCountsItsArgument) {
    const struct {
        const char* what;
        StartKind start;
        int resumeArg;
        StartPages pages;
        StartKind planned;
        int plannedArg;
        bool letGo;
        Stage stage;
        bool fromRecord;  // the run takes the record's release and versions
    } cases[] = {
        {"a plain start", StartKind::kNormal, 0, StartPages::kWizard, StartKind::kNormal, 0, false, Stage::kStart, false},
        // A run-once entry left over, or the argument typed: no key of this tablet's to put back.
        {"a continuation argument with nothing under way", StartKind::kNormal, kResumeFromRunOnce,
         StartPages::kWizard, StartKind::kNormal, 0, false, Stage::kStart, false},
        {"another machine's record", StartKind::kForeignRecord, kResumeFromRunOnce, StartPages::kWizard,
         StartKind::kNormal, 0, true, Stage::kStart, false},
        {"a flash cut short", StartKind::kRetry, kResumeFromRunOnce, StartPages::kWizard, StartKind::kRetry, 0, false,
         Stage::kStart, true},
        {"a flash tool still writing", StartKind::kFlashRunning, 0, StartPages::kNone, StartKind::kFlashRunning, 0,
         false, Stage::kStart, false},
        {"the run-once entry after the restart", StartKind::kContinuation, kResumeFromRunOnce,
         StartPages::kContinuation, StartKind::kContinuation, kResumeFromRunOnce, false, Stage::kImageWritten, true},
        // Whoever starts the program after the restart gets the key back, argument or not.
        {"a plain start after the restart", StartKind::kContinuation, 0, StartPages::kContinuation,
         StartKind::kContinuation, kResumeFromRecord, false, Stage::kImageWritten, true},
        {"the old firmware still runs", StartKind::kNotApplied, 0, StartPages::kContinuation, StartKind::kNotApplied,
         kResumeFromRecord, false, Stage::kImageWritten, true},
        {"the same boot as the flash", StartKind::kRestartPending, 0, StartPages::kNone, StartKind::kRestartPending,
         kResumeFromRecord, false, Stage::kImageWritten, true},
    };
    for (const auto& c : cases) {
        // All rows run through the same checks, so the row's name has to be added to a failure to
        // tell which one broke.
        SCOPED_TRACE(c.what);
        // Only the normal start goes without a record. The foreign row is handed the written one
        // too, so its empty versions and kNone phase further down show that PlanStart dropped the
        // record.
        const UpdateRecord record = c.start == StartKind::kNormal ? UpdateRecord() : WrittenRecord();
        const StartPlan plan = PlanStart(c.start, c.start != StartKind::kNormal, record, c.resumeArg);
        EXPECT_EQ(plan.pages, c.pages);
        EXPECT_EQ(plan.start, c.planned);
        EXPECT_EQ(plan.resumeArg, c.plannedArg);
        EXPECT_EQ(plan.letRecordGo, c.letGo);
        EXPECT_EQ(plan.stage, c.stage);
        // The run counts as a continuation by its pages, not by its stage: the restart-pending row
        // is at kImageWritten as well, but shows no pages and so is none.
        EXPECT_EQ(plan.continuationRun, c.pages == StartPages::kContinuation);
        // With a flash tool still writing, the record stays in the plan with its phase kWritten,
        // yet the run does not take its versions: both strings must be empty there.
        EXPECT_EQ(plan.targetVersion, c.fromRecord ? L"1.10" : L"");
        EXPECT_EQ(plan.targetDate, c.fromRecord ? L"09/01/2025" : L"");
        // A record let go is never what the run keeps.
        EXPECT_EQ(plan.record.phase, c.letGo || c.start == StartKind::kNormal ? UpdatePhase::kNone : UpdatePhase::kWritten);
    }
}

// A name with a folder in it, relative or absolute, must not reach the plan. It becomes an empty
// name, the same as a record that names no file, and the continuation itself still goes on.
TEST(StartPlan, TheContinuationPutsBackOnlyAKeyFileThatIsABareName) {
    const struct {
        std::wstring keyFile;
        std::wstring planned;  // empty: the setting's own file
    } cases[] = {
        {L"oa3.bin", L"oa3.bin"},
        {L"saved-key.bin", L"saved-key.bin"},
        {L"..\\oa3.bin", L""},
        {L"C:\\Users\\Public\\oa3.bin", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        const StartPlan plan = PlanStart(StartKind::kContinuation, true, WrittenRecord(c.keyFile), kResumeFromRunOnce);
        // Copying wide characters one by one into a narrow string is enough for the failure
        // message, as the names in the rows are plain ASCII.
        EXPECT_EQ(plan.keyFile, c.planned) << std::string(c.keyFile.begin(), c.keyFile.end());
        // The installed version is the record's fromVersion, and it is taken over even when the
        // key file's name was refused.
        EXPECT_EQ(plan.installedVersion, L"1.09");
    }
}

TEST(StartPlan, ARecordWhoseKeyIsBackIsLetGoWhateverTheStart) {
    UpdateRecord record = WrittenRecord();
    // Only the phase is changed from the written record, so the phase alone must decide that it is
    // let go. The normal start is passed here with a record found, unlike in the other tests.
    record.phase = UpdatePhase::kKeyRestored;
    for (StartKind start : {StartKind::kNormal, StartKind::kContinuation}) {
        const StartPlan plan = PlanStart(start, true, record, 0);
        EXPECT_TRUE(plan.letRecordGo);
        EXPECT_EQ(plan.record.phase, UpdatePhase::kNone);
    }
}

// The logon after the unattended continuation at boot: the result kept for it, shown once to the
// run-once entry's start with a user, never instead of an update under way or a later run's result.
TEST(StartPlan, AResultLeftAtBootIsShownOnlyToTheLogonItWasLeftFor) {
    constexpr unsigned long long kBootRun = 0x01DC0000AAAA0000ull;
    const struct {
        const char* what;
        StartKind start;
        int resumeArg;
        const wchar_t* commandLine;
        // A result is shown only when this equals lastRun. Equality is not enough by itself: in
        // the row with nothing left both are 0, and the wizard must come up.
        unsigned long long left;  // the run the value names; 0: none
        unsigned long long lastRun;
        const wchar_t* result;
        StartPages pages;
        Stage stage;
        Outcome outcome;
        int code;
    } cases[] = {
        {"the key came back at boot", StartKind::kNormal, kResumeFromRunOnce, L"x 1612", kBootRun, kBootRun, L"updated",
         StartPages::kResult, Stage::kImageWritten, Outcome::kNone, 0},
        {"the key was lost at boot", StartKind::kNormal, kResumeFromRunOnce, L"x 1612", kBootRun, kBootRun, L"key_lost",
         StartPages::kResult, Stage::kFailed, Outcome::kKeyLost, 25},
        {"the old firmware ran at boot", StartKind::kNormal, kResumeFromRunOnce, L"x 1612", kBootRun, kBootRun,
         L"upgrade_not_applied", StartPages::kResult, Stage::kFailed, Outcome::kUpgradeNotApplied, 24},
        // Only the run-once entry's start is the logon it was left for.
        {"a plain start", StartKind::kNormal, 0, L"x", kBootRun, kBootRun, L"updated", StartPages::kWizard, Stage::kStart,
         Outcome::kNone, 0},
        {"an unattended start", StartKind::kNormal, kResumeFromRunOnce, L"x 1612 /quiet", kBootRun, kBootRun, L"updated",
         StartPages::kWizard, Stage::kStart, Outcome::kNone, 0},
        {"a run since", StartKind::kNormal, kResumeFromRunOnce, L"x 1612", kBootRun, kBootRun + 1, L"updated",
         StartPages::kWizard, Stage::kStart, Outcome::kNone, 0},
        {"a result a continuation never ends with", StartKind::kNormal, kResumeFromRunOnce, L"x 1612", kBootRun, kBootRun,
         L"up_to_date", StartPages::kWizard, Stage::kStart, Outcome::kNone, 0},
        {"nothing left", StartKind::kNormal, kResumeFromRunOnce, L"x 1612", 0, 0, L"updated", StartPages::kWizard,
         Stage::kStart, Outcome::kNone, 0},
        // The key has not come back yet: the update goes on.
        {"a record under way", StartKind::kContinuation, kResumeFromRunOnce, L"x 1612", kBootRun, kBootRun,
         L"inject_key_error", StartPages::kContinuation, Stage::kImageWritten, Outcome::kNone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogonFacts logon;
        logon.resultForLogon = c.left;
        logon.lastRun.runId = c.lastRun;
        logon.lastRun.result = c.result;
        logon.lastRun.targetVersion = L"1.10";
        logon.lastRun.exitCode = c.code;
        const bool recordFound = c.start != StartKind::kNormal;
        // Without a record, the version expected on the result page can only come from the last
        // run's facts.
        const StartPlan plan = PlanStart(c.start, recordFound, recordFound ? WrittenRecord() : UpdateRecord(),
                                         c.resumeArg, RunOptionsFrom(c.commandLine), logon);
        EXPECT_EQ(plan.pages, c.pages);
        EXPECT_EQ(plan.stage, c.stage);
        // The outcome is read from the result's text: "key_lost" gives kKeyLost with the stage
        // kFailed, while "updated" gives kNone with kImageWritten.
        EXPECT_EQ(plan.outcome, c.outcome);
        EXPECT_EQ(plan.resultExitCode, c.code);
        // A start that does not show the result lets it go all the same, as the plain, the
        // unattended and the record-under-way rows do. Only a value of 0 leaves nothing to let go.
        EXPECT_EQ(plan.letResultGo, c.left != 0) << "shown once, or never";
        EXPECT_FALSE(plan.letRecordGo);
        EXPECT_FALSE(plan.leaveResultForLogon);
        if (c.pages == StartPages::kResult) {
            EXPECT_EQ(plan.targetVersion, L"1.10");
            // Showing a result continues nothing, even at the stage kImageWritten, which a real
            // continuation has too.
            EXPECT_FALSE(plan.continuationRun);
        }
    }
}

// Only the unattended continuation of an update a user started leaves its result for the logon.
TEST(StartPlan, TheUnattendedContinuationOfAnUpdateWithAUserLeavesItsResult) {
    const struct {
        const char* what;
        StartKind start;
        const wchar_t* commandLine;
        bool attendedEntry;
        bool leaves;
    } cases[] = {
        {"the start-up task after a run with a user", StartKind::kContinuation, L"x 1612 /quiet", true, true},
        {"the old firmware still runs", StartKind::kNotApplied, L"x 1612 /quiet", true, true},
        {"the start-up task after an unattended run", StartKind::kContinuation, L"x 1612 /quiet", false, false},
        {"the run-once entry at logon", StartKind::kContinuation, L"x 1612", true, false},
        {"the same boot as the flash", StartKind::kRestartPending, L"x 1612 /quiet", true, false},
        {"nothing under way", StartKind::kNormal, L"x 1612 /quiet", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogonFacts logon;
        logon.attendedEntry = c.attendedEntry;
        const bool recordFound = c.start != StartKind::kNormal;
        const StartPlan plan = PlanStart(c.start, recordFound, recordFound ? WrittenRecord() : UpdateRecord(),
                                         kResumeFromRunOnce, RunOptionsFrom(c.commandLine), logon);
        EXPECT_EQ(plan.leaveResultForLogon, c.leaves);
        // No result is set in the logon facts here, so a start that leaves one for later must not
        // show one itself.
        EXPECT_NE(plan.pages, StartPages::kResult);
    }
}

TEST(StartPlan, WhatIsLetGoOrRefusedIsSaidForTheLog) {
    const StartPlan foreign = PlanStart(StartKind::kForeignRecord, true, WrittenRecord(), 0);
    // This has to stop the test on a wrong count, since reading notes[0] of an empty list is
    // undefined.
    ASSERT_EQ(foreign.notes.size(), 1u);
    // The id in brackets is the machineId that WrittenRecord sets.
    EXPECT_EQ(foreign.notes[0], L"The update record names another machine ({other}): it is let go");
    const StartPlan typed = PlanStart(StartKind::kNormal, false, UpdateRecord(), kResumeFromRunOnce);
    ASSERT_EQ(typed.notes.size(), 1u);
    EXPECT_EQ(typed.notes[0], L"No update is under way: the continuation argument is not taken");
    // A plain start with no record and no argument drops nothing, so it must add no line to the
    // log.
    EXPECT_TRUE(PlanStart(StartKind::kNormal, false, UpdateRecord(), 0).notes.empty());
}
}  // namespace
