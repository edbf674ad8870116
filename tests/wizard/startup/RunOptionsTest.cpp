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
// Each row's command line is read twice, by RunOptionsFrom for the switches and by
// ResumeArgumentFrom for the number, and neither reading may disturb the other.
TEST(RunOptions, ReadFromTheCommandLine) {
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    const std::wstring here = std::wstring(current) + (current[wcslen(current) - 1] == L'\\' ? L"" : L"\\");
    const struct {
        const wchar_t* commandLine;
        // Unattended: both /quiet and /passive set it. A bare word without the slash does not, and
        // neither does a /quiet that stands where the program's name belongs.
        bool quiet;
        // Without a window: only /quiet sets it, and it wins over /passive when both are given.
        bool hidden;
        // Needs an unattended run, so /restart alone stays false, while /passive /restart gives
        // true. /norestart beats /restart when both are present.
        bool restart;
        // Expected as a full path. It does not depend on /quiet: the last row gives only a number
        // and /log bios.log, and still expects the path under the current directory.
        std::wstring logPath;
        // The number counts only as the first argument after the program: "1612 /quiet" gives
        // 1612, "/quiet 1612" gives 0.
        int resumeArg;
    } cases[] = {
        {L"BiosUpgrade.exe", false, false, false, L"", 0},
        {L"BiosUpgrade.exe /quiet", true, true, false, L"", 0},
        {L"BiosUpgrade.exe /QUIET /Restart", true, true, true, L"", 0},
        {L"BiosUpgrade.exe /quiet /norestart", true, true, false, L"", 0},
        {L"BiosUpgrade.exe /quiet /restart /norestart", true, true, false, L"", 0},
        {L"BiosUpgrade.exe /restart", false, false, false, L"", 0},
        {L"\"C:\\a b\\BiosUpgrade.exe\" 1612 /quiet /restart", true, true, true, L"", 1612},
        {L"BiosUpgrade.exe /quiet 1612", true, true, false, L"", 0},
        {L"BiosUpgrade.exe quiet", false, false, false, L"", 0},
        {L"/quiet", false, false, false, L"", 0},
        // The pages show, nothing to press.
        {L"BiosUpgrade.exe /passive /restart", true, false, true, L"", 0},
        {L"BiosUpgrade.exe /Passive", true, false, false, L"", 0},
        {L"BiosUpgrade.exe /passive /quiet", true, true, false, L"", 0},
        // The log's path in either form, made full where the caller stood.
        {L"BiosUpgrade.exe /quiet /log:C:\\logs\\bios.log", true, true, false, L"C:\\logs\\bios.log", 0},
        {L"BiosUpgrade.exe /LOG \"C:\\my logs\\bios.log\" /quiet", true, true, false, L"C:\\my logs\\bios.log", 0},
        {L"BiosUpgrade.exe 1612 /log bios.log", false, false, false, here + L"bios.log", 1612},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.commandLine));
        const RunOptions options = RunOptionsFrom(c.commandLine);
        EXPECT_EQ(options.quiet, c.quiet);
        EXPECT_EQ(options.hidden, c.hidden);
        EXPECT_EQ(options.restart, c.restart);
        EXPECT_EQ(options.logPath, c.logPath);
        // Every row here must be understood in full. The word quiet without a slash is no
        // exception: it is ignored, not refused as a switch.
        EXPECT_TRUE(options.unknownSwitch.empty()) << Narrow(options.unknownSwitch);
        EXPECT_EQ(ResumeArgumentFrom(c.commandLine), c.resumeArg) << "the run-mode number keeps its meaning";
    }
}

// Each kind of argument: a switch of the program's, one shaped as a switch that is none of them,
// and everything else, which the run-mode number's rule reads.
TEST(Switches, EachKindOfArgument) {
    // What a command line leads to, folded into one value per row. The switch at the end of the
    // test unfolds it into the fields of CommandLineEnd: whether the start ends, whether the usage
    // box shows, and the exit code. 1639 is the Windows code for an invalid command line.
    enum class Start {
        kRuns,           // the start goes on
        kUsage,          // the usage box, then 0
        kUsageInvalid,   // the usage box, then 1639
        kInvalidAtOnce,  // 1639 without a box
        kEndsAtOnce,     // 0 without a box
    };
    // The rows fix which refusals stay silent. An unknown switch normally brings the usage box,
    // but not when /quiet is found anywhere on the line, before or after it, or when the refused
    // switch itself looks like a request for an unattended run, such as /qn or -S.
    const struct {
        const wchar_t* commandLine;
        Start start;
        // Read without regard to the refusal: -1 is refused as a switch and still reads as -1.
        // Leading digits are enough, so 12abc gives 12, while abc and an empty argument give 0.
        int resumeArg;
        // The first switch that was not understood, exactly as typed: "/x /y" reports /x. It
        // outranks a request for help, so "/? /help" is an invalid command line that ends with
        // 1639, not with 0.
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
        {L"BiosUpgrade.exe /passive", Start::kRuns, 0, L""},
        {L"BiosUpgrade.exe --passive", Start::kInvalidAtOnce, 0, L"--passive"},
        {L"BiosUpgrade.exe /qb", Start::kInvalidAtOnce, 0, L"/qb"},
        // /log needs its path: alone, or with a switch after it, it is not understood.
        {L"BiosUpgrade.exe /log", Start::kUsageInvalid, 0, L"/log"},
        {L"BiosUpgrade.exe /log:", Start::kUsageInvalid, 0, L"/log:"},
        {L"BiosUpgrade.exe /quiet /log /restart", Start::kInvalidAtOnce, 0, L"/log"},
        {L"BiosUpgrade.exe /quiet /l*v C:\\x.log", Start::kInvalidAtOnce, 0, L"/l*v"},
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
        // The decision is taken from the parsed options alone; the run-mode number has no part in
        // it.
        const CommandLineEnd end = CommandLineEndFor(options);
        EXPECT_EQ(options.unknownSwitch, c.unknownSwitch);
        EXPECT_EQ(ResumeArgumentFrom(c.commandLine), c.resumeArg) << "the run-mode number keeps its rule";
        switch (c.start) {
        case Start::kRuns:
            // When the start goes on, the usage flag and the exit code are left unchecked.
            EXPECT_FALSE(end.ends);
            break;
        case Start::kUsage:
        case Start::kUsageInvalid:
            EXPECT_TRUE(end.ends);
            EXPECT_TRUE(end.showUsage);
            // Both kinds show the box and differ only in the code: /? ends with 0, /x with 1639.
            EXPECT_EQ(end.exitCode, c.start == Start::kUsage ? 0 : 1639);
            break;
        case Start::kInvalidAtOnce:
        case Start::kEndsAtOnce:
            EXPECT_TRUE(end.ends);
            EXPECT_FALSE(end.showUsage) << "nobody would close a box in an unattended run";
            // The same pair of codes without the box: "/quiet /?" ends with 0, "/quiet /bogus"
            // with 1639.
            EXPECT_EQ(end.exitCode, c.start == Start::kEndsAtOnce ? 0 : 1639);
            break;
        }
    }
}

// The continuation that an unattended run leaves starts unattended with the same answer, with
// or without its window; the log's path stays with the run that was given it.
TEST(RunOptions, TheRunOnceCommandCarriesThem) {
    // A round trip: options are read from a given line, written into the RunOnce command, and read
    // back from that command. The last line also carries a log path, which makes the final check
    // below meaningful.
    for (const wchar_t* given : {L"BiosUpgrade.exe", L"BiosUpgrade.exe /quiet", L"BiosUpgrade.exe /quiet /restart",
                                 L"BiosUpgrade.exe /passive", L"BiosUpgrade.exe /passive /restart /log:C:\\x.log"}) {
        const RunOptions options = RunOptionsFrom(given);
        const std::wstring command = RunOnceCommand(L"C:\\Program Files\\Morvane\\BiosUpgrade.exe", RunOptionsArguments(options));
        SCOPED_TRACE(Narrow(command));
        // None of the given lines holds a number, so 1612 must come from RunOnceCommand itself,
        // and it must stand before the switches to be read.
        EXPECT_EQ(ResumeArgumentFrom(command.c_str()), 1612);
        const RunOptions read = RunOptionsFrom(command.c_str());
        // The written switches must be ones that the parser knows, or the continuation would end
        // at its start instead of finishing the update.
        EXPECT_FALSE(CommandLineEndFor(read).ends);
        EXPECT_EQ(read.quiet, options.quiet);
        EXPECT_EQ(read.hidden, options.hidden);
        EXPECT_EQ(read.restart, options.restart);
        EXPECT_TRUE(read.logPath.empty());
    }
}

// Scripts tell failures apart by the code alone: one per outcome, none a success code; a run
// with a user ends with the same codes, its own cancel apart.
TEST(ExitCodes, OnePerOutcomeAndNoneASuccess) {
    // Starts with the codes that are not tied to one outcome, including the success and restart
    // codes, so an outcome that reuses any of them is caught below. The user's cancel is not in
    // this set; the cases further down check it.
    std::set<int> codes = {ExitCode::kUpToDate, ExitCode::kRestartPending, ExitCode::kRestartRequested,
                           ExitCode::kOtherEnd, ExitCode::kAlreadyRunning, ExitCode::kNoProgramFolder,
                           ExitCode::kNoSettings, ExitCode::kNoXmlParser, ExitCode::kUnusableSetting,
                           ExitCode::kUntrustedFolder, ExitCode::kInvalidCommandLine};
    // A set drops duplicates, so fewer than 11 entries means that two of these constants share a
    // value. A constant added to the list must raise this number too.
    ASSERT_EQ(codes.size(), 11u);
    size_t count = 0;
    // The call fills in count. Because the loop walks the program's own table, an outcome added
    // there is checked here without a change to this test.
    const OutcomeEntry* outcomes = OutcomeTable(count);
    UpdateRun run;
    run.stage = Stage::kFailed;
    for (size_t i = 0; i < count; ++i) {
        run.outcome = outcomes[i].outcome;
        // insert reports false in second when the code is already present, whether from the
        // starting set or from an earlier outcome.
        EXPECT_TRUE(codes.insert(RunExitCode(run)).second) << Narrow(outcomes[i].textName) << " shares a code";
    }
    // Ends that the outcome alone does not settle. Before the flash, the quiet flag decides: a
    // closed run is kOtherEnd when unattended and kUserCancel with a user. Once the image is
    // written, a requested restart comes first, then a continuation counts as up to date, and what
    // remains is a pending restart, quiet or not.
    const struct {
        const char* what;
        Stage stage;
        Outcome outcome;
        bool restartRequested;
        bool continuation;
        bool quiet;
        int code;
    } cases[] = {
        {"not now", Stage::kPostponed, Outcome::kNextTimeUpgrade, false, false, false, ExitCode::kUserCancel},
        {"failed without a cause", Stage::kFailed, Outcome::kNone, false, false, true, ExitCode::kOtherEnd},
        {"closed unattended before anything was decided", Stage::kStart, Outcome::kNone, false, false, true, ExitCode::kOtherEnd},
        {"closed unattended before the flash", Stage::kKeySaved, Outcome::kNone, false, false, true, ExitCode::kOtherEnd},
        {"the user's cancel on the welcome page", Stage::kStart, Outcome::kNone, false, false, false, ExitCode::kUserCancel},
        {"the user's cancel at the offer", Stage::kUpdateFound, Outcome::kNone, false, false, false, ExitCode::kUserCancel},
        {"written, restart left for later", Stage::kImageWritten, Outcome::kNone, false, false, true, ExitCode::kRestartPending},
        {"written, restart declined by the user", Stage::kImageWritten, Outcome::kNone, false, false, false, ExitCode::kRestartPending},
        {"written, restart requested", Stage::kImageWritten, Outcome::kNone, true, false, false, ExitCode::kRestartRequested},
        {"the key back after the restart", Stage::kImageWritten, Outcome::kNone, false, true, true, ExitCode::kUpToDate},
        {"the key back, and a restart the user asked for", Stage::kImageWritten, Outcome::kNone, true, true, false, ExitCode::kRestartRequested},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh run for each row, so no flag set by one case reaches the next.
        UpdateRun ended;
        ended.stage = c.stage;
        ended.outcome = c.outcome;
        ended.restartRequested = c.restartRequested;
        ended.continuationRun = c.continuation;
        ended.settings.options.quiet = c.quiet;
        EXPECT_EQ(RunExitCode(ended), c.code);
    }
}

// What a deployment tool is told to make of each code: done, restart, try again later, or failed.
TEST(ExitCodes, EachCodeSaysWhetherToRetry) {
    // The codes are written as plain numbers instead of the ExitCode constants, so renumbering a
    // constant cannot silently move this table along with it. Deployment tools are set up with the
    // numbers themselves.
    const struct {
        int code;
        // Both restart codes share one kind: 3010, where a restart is still needed, and 1641,
        // where one has been started. Neither counts as a failure.
        ExitKind kind;
    } cases[] = {
        {0, ExitKind::kSuccess},      {3010, ExitKind::kRestart},   {1641, ExitKind::kRestart},
        {11, ExitKind::kRetryLater},  {12, ExitKind::kRetryLater},  {13, ExitKind::kRetryLater},
        {14, ExitKind::kRetryLater},  {17, ExitKind::kRetryLater},  {18, ExitKind::kRetryLater},
        {23, ExitKind::kRetryLater},  {1602, ExitKind::kRetryLater}, {1618, ExitKind::kRetryLater},
        {10, ExitKind::kFailed},      {15, ExitKind::kFailed},      {19, ExitKind::kFailed},
        {20, ExitKind::kFailed},      {21, ExitKind::kFailed},      {22, ExitKind::kFailed},
        {24, ExitKind::kFailed},      {25, ExitKind::kFailed},      {26, ExitKind::kFailed},
        {30, ExitKind::kFailed},
        {34, ExitKind::kFailed},      {1603, ExitKind::kFailed},    {1639, ExitKind::kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // On a mismatch the message names the kind the program returned, and the trace above gives
        // the code it was asked about.
        EXPECT_EQ(ExitKindOf(c.code), c.kind) << Narrow(ExitKindName(ExitKindOf(c.code)));
    }
}
}  // namespace
