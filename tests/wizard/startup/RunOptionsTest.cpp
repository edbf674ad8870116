// The unattended mode's options on the command line, and the exit codes it ends with.
#include <gtest/gtest.h>

#include <set>

#include "domain/records/Continuation.h"
#include "domain/records/ResumeArgument.h"
#include "support/TempFolder.h"
#include "wizard/sheet/ExitCodes.h"
#include "wizard/sheet/UpdateRun.h"
#include "wizard/startup/RunOptions.h"

namespace {
TEST(RunOptions, ReadFromTheCommandLine) {
    const struct {
        const wchar_t* commandLine;
        bool quiet;
        bool restart;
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
        {L"BiosUpgrade.exe quiet", false, false, 0},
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

// Each kind of argument: a switch of the program's, one shaped as a switch that is none of them,
// and everything else, which the run-mode number's rule reads.
TEST(Switches, EachKindOfArgument) {
    enum class Start {
        kRuns,           // the start goes on
        kUsage,          // the usage box, then 0
        kUsageInvalid,   // the usage box, then 1639
        kInvalidAtOnce,  // 1639 without a box
        kEndsAtOnce,     // 0 without a box
    };
    const struct {
        const wchar_t* commandLine;
        Start start;
        int resumeArg;
        const wchar_t* unknownSwitch;
    } cases[] = {
        {L"BiosUpgrade.exe", Start::kRuns, 0, L""},
        {L"\"C:\\a b\\BiosUpgrade.exe\" 1612 /quiet /norestart", Start::kRuns, 1612, L""},
        {L"BiosUpgrade.exe /Quiet /RESTART", Start::kRuns, 0, L""},
        // Whatever starts with a slash or a dash is a switch, known or refused.
        {L"BiosUpgrade.exe -1", Start::kUsageInvalid, -1, L"-1"},
        {L"BiosUpgrade.exe 12abc", Start::kRuns, 12, L""},
        {L"BiosUpgrade.exe abc", Start::kRuns, 0, L""},
        {L"BiosUpgrade.exe \"\"", Start::kRuns, 0, L""},
        {L"BiosUpgrade.exe -", Start::kUsageInvalid, 0, L"-"},
        {L"BiosUpgrade.exe --1", Start::kUsageInvalid, 0, L"--1"},
        {L"BiosUpgrade.exe -?", Start::kUsageInvalid, 0, L"-?"},
        {L"BiosUpgrade.exe /quiet --norestart", Start::kInvalidAtOnce, 0, L"--norestart"},
        {L"BiosUpgrade.exe /quiet \u2013norestart", Start::kInvalidAtOnce, 0, L"\u2013norestart"},  // en dash
        {L"BiosUpgrade.exe /quiet \u2014restart", Start::kInvalidAtOnce, 0, L"\u2014restart"},      // em dash
        {L"BiosUpgrade.exe /quiet \uFF0Fnorestart", Start::kInvalidAtOnce, 0, L"\uFF0Fnorestart"},  // full-width
        {L"BiosUpgrade.exe /quiet \u2212restart", Start::kInvalidAtOnce, 0, L"\u2212restart"},      // minus sign
        // Meant unattended, however written: refused without a box a deployment would wait on.
        {L"BiosUpgrade.exe --quiet", Start::kInvalidAtOnce, 0, L"--quiet"},
        {L"BiosUpgrade.exe \u2013Quiet", Start::kInvalidAtOnce, 0, L"\u2013Quiet"},
        {L"BiosUpgrade.exe \uFF0Fquiet", Start::kInvalidAtOnce, 0, L"\uFF0Fquiet"},
        {L"BiosUpgrade.exe /q", Start::kInvalidAtOnce, 0, L"/q"},
        {L"BiosUpgrade.exe /qn", Start::kInvalidAtOnce, 0, L"/qn"},
        {L"BiosUpgrade.exe /passive", Start::kInvalidAtOnce, 0, L"/passive"},
        {L"BiosUpgrade.exe -S", Start::kInvalidAtOnce, 0, L"-S"},
        {L"BiosUpgrade.exe --quiet=yes 1612", Start::kInvalidAtOnce, 0, L"--quiet=yes"},
        {L"BiosUpgrade.exe 1612 quiet", Start::kRuns, 1612, L""},
        {L"BiosUpgrade.exe /?", Start::kUsage, 0, L""},
        {L"BiosUpgrade.exe 1612 /?", Start::kUsage, 1612, L""},
        {L"BiosUpgrade.exe /quiet /?", Start::kEndsAtOnce, 0, L""},
        {L"BiosUpgrade.exe /x", Start::kUsageInvalid, 0, L"/x"},
        {L"BiosUpgrade.exe /", Start::kUsageInvalid, 0, L"/"},
        {L"BiosUpgrade.exe -quiet", Start::kInvalidAtOnce, 0, L"-quiet"},
        {L"BiosUpgrade.exe -Q", Start::kInvalidAtOnce, 0, L"-Q"},
        {L"BiosUpgrade.exe /quiet:1", Start::kInvalidAtOnce, 0, L"/quiet:1"},
        {L"BiosUpgrade.exe //quiet", Start::kInvalidAtOnce, 0, L"//quiet"},
        {L"BiosUpgrade.exe /1612", Start::kUsageInvalid, 0, L"/1612"},
        {L"BiosUpgrade.exe 1612 /restart /norestrat", Start::kUsageInvalid, 1612, L"/norestrat"},
        {L"BiosUpgrade.exe /? /help", Start::kUsageInvalid, 0, L"/help"},
        {L"BiosUpgrade.exe /x /y", Start::kUsageInvalid, 0, L"/x"},
        {L"BiosUpgrade.exe /quiet /bogus", Start::kInvalidAtOnce, 0, L"/bogus"},
        {L"BiosUpgrade.exe -bogus /QUIET /restart", Start::kInvalidAtOnce, 0, L"-bogus"},
        {L"BiosUpgrade.exe /quiet /? /x", Start::kInvalidAtOnce, 0, L"/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.commandLine));
        const RunOptions options = RunOptionsFrom(c.commandLine);
        const CommandLineEnd end = CommandLineEndFor(options);
        EXPECT_EQ(options.unknownSwitch, c.unknownSwitch);
        EXPECT_EQ(ResumeArgumentFrom(c.commandLine), c.resumeArg) << "the run-mode number keeps its rule";
        switch (c.start) {
        case Start::kRuns:
            EXPECT_FALSE(end.ends);
            break;
        case Start::kUsage:
        case Start::kUsageInvalid:
            EXPECT_TRUE(end.ends);
            EXPECT_TRUE(end.showUsage);
            EXPECT_EQ(end.exitCode, c.start == Start::kUsage ? 0 : 1639);
            break;
        case Start::kInvalidAtOnce:
        case Start::kEndsAtOnce:
            EXPECT_TRUE(end.ends);
            EXPECT_FALSE(end.showUsage) << "nobody would close a box in an unattended run";
            EXPECT_EQ(end.exitCode, c.start == Start::kEndsAtOnce ? 0 : 1639);
            break;
        }
    }
}

// The continuation that an unattended run leaves starts unattended with the same answer.
TEST(RunOptions, TheRunOnceCommandCarriesThem) {
    for (const RunOptions& options : {RunOptions{}, RunOptions{true, false, false, {}}, RunOptions{true, true, false, {}}}) {
        const std::wstring command = RunOnceCommand(L"C:\\Program Files\\Morvane\\BiosUpgrade.exe", RunOptionsArguments(options));
        SCOPED_TRACE(Narrow(command));
        EXPECT_EQ(ResumeArgumentFrom(command.c_str()), 1612);
        const RunOptions read = RunOptionsFrom(command.c_str());
        EXPECT_FALSE(CommandLineEndFor(read).ends);
        EXPECT_EQ(read.quiet, options.quiet);
        EXPECT_EQ(read.restart, options.restart);
    }
}

// Scripts tell failures apart by the code alone: one per outcome, none a success code.
TEST(ExitCodes, OnePerOutcomeAndNoneASuccess) {
    std::set<int> codes = {ExitCode::kUpToDate, ExitCode::kRestartPending, ExitCode::kRestartRequested,
                           ExitCode::kOtherEnd, ExitCode::kAlreadyRunning, ExitCode::kNoProgramFolder,
                           ExitCode::kNoSettings, ExitCode::kNoXmlParser, ExitCode::kUnusableSetting,
                           ExitCode::kUntrustedFolder, ExitCode::kInvalidCommandLine};
    ASSERT_EQ(codes.size(), 11u);
    size_t count = 0;
    const OutcomeEntry* outcomes = OutcomeTable(count);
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
