// The unattended mode's options on the command line, and the exit codes it ends with.
#include <gtest/gtest.h>

#include <set>

#include "app/ExitCodes.h"
#include "app/ResumeArgument.h"
#include "app/RunOptions.h"
#include "app/UpdateRun.h"
#include "flashing/Continuation.h"
#include "support/TempFolder.h"

namespace {
// These tests call plain functions with literal command lines and outcomes and compare the
// results, so no window opens and no program starts. Command lines are parsed twice, once for the
// unattended switches and once for the run-mode number, because both readers must agree on the
// same text. The round trip then builds a command from options and reads it back. The exit codes
// are collected in a set, where a duplicate shows up as a failed insertion.
TEST(RunOptions, ReadFromTheCommandLine) {
    const struct {
        const wchar_t* commandLine;
        // A switch counts only as a whole argument with one slash, in upper or lower case. A line
        // that consists of "/quiet" alone gives false, since the first word is the program's name.
        bool quiet;
        // Stays false without /quiet, and a /norestart after /restart takes the restart back.
        bool restart;
        // The number is read only directly after the program's name: "1612 /quiet /restart" gives
        // 1612, "/quiet 1612" gives 0.
        int resumeArg;
    } cases[] = {
        {L"BiosUpgrade.exe", false, false, 0},
        {L"BiosUpgrade.exe /quiet", true, false, 0},
        {L"BiosUpgrade.exe /QUIET /Restart", true, true, 0},
        {L"BiosUpgrade.exe /quiet /norestart", true, false, 0},
        {L"BiosUpgrade.exe /quiet /restart /norestart", true, false, 0},
        {L"BiosUpgrade.exe /restart", false, false, 0},
        {L"\"C:\\a b\\BiosUpgrade.exe\" 1612 /quiet /restart", true, true, 1612},
        {L"BiosUpgrade.exe /quiet 1612", true, false, 0},
        {L"BiosUpgrade.exe quiet -quiet /quiet:1 //quiet", false, false, 0},
        {L"/quiet", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.commandLine));
        const RunOptions options = RunOptionsFrom(c.commandLine);
        EXPECT_EQ(options.quiet, c.quiet);
        EXPECT_EQ(options.restart, c.restart);
        EXPECT_EQ(ResumeArgumentFrom(c.commandLine), c.resumeArg) << "the run-mode number keeps its meaning";
    }
}

// The continuation that an unattended run leaves starts unattended with the same answer.
TEST(RunOptions, TheRunOnceCommandCarriesThem) {
    // Restart without quiet is left out: the parser drops a lone /restart, so that pair could not
    // come back unchanged.
    for (const RunOptions& options : {RunOptions{}, RunOptions{true, false}, RunOptions{true, true}}) {
        const std::wstring command = RunOnceCommand(L"C:\\Program Files\\Morvane\\BiosUpgrade.exe", RunOptionsArguments(options));
        SCOPED_TRACE(Narrow(command));
        EXPECT_EQ(ResumeArgumentFrom(command.c_str()), 1612);
        const RunOptions read = RunOptionsFrom(command.c_str());
        EXPECT_EQ(read.quiet, options.quiet);
        EXPECT_EQ(read.restart, options.restart);
    }
}

// Scripts tell failures apart by the code alone: one per outcome, none a success code.
TEST(ExitCodes, OnePerOutcomeAndNoneASuccess) {
    std::set<int> codes = {ExitCode::kUpToDate, ExitCode::kRestartPending, ExitCode::kRestartRequested,
                           ExitCode::kOtherEnd, ExitCode::kAlreadyRunning, ExitCode::kNoProgramFolder,
                           ExitCode::kNoSettings, ExitCode::kNoXmlParser, ExitCode::kUnusableSetting};
    ASSERT_EQ(codes.size(), 9u);
    size_t count = 0;
    const OutcomeEntry* outcomes = OutcomeTable(count);
    // The set already holds the nine fixed codes, so an insertion fails if an outcome repeats one
    // of them or the code of an earlier outcome.
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(codes.insert(RunExitCode(Stage::kFailed, outcomes[i].outcome, false)).second)
            << Narrow(outcomes[i].textName) << " shares a code";
    EXPECT_EQ(RunExitCode(Stage::kPostponed, Outcome::kNextTimeUpgrade, false), 16);
    EXPECT_EQ(RunExitCode(Stage::kFailed, Outcome::kNone, false), ExitCode::kOtherEnd);
    EXPECT_EQ(RunExitCode(Stage::kStart, Outcome::kNone, false), ExitCode::kOtherEnd) << "closed before anything was decided";
    EXPECT_EQ(RunExitCode(Stage::kUpdateFound, Outcome::kNone, false), ExitCode::kOtherEnd) << "closed before the download";
    EXPECT_EQ(RunExitCode(Stage::kKeySaved, Outcome::kNone, false), ExitCode::kOtherEnd) << "closed before the flash";
    EXPECT_EQ(RunExitCode(Stage::kImageWritten, Outcome::kNone, false), ExitCode::kRestartPending);
    EXPECT_EQ(RunExitCode(Stage::kImageWritten, Outcome::kNone, true), ExitCode::kRestartRequested);
}
}  // namespace
