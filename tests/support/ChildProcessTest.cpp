// The tests' one way to start a child: a start that ended without the child's first mark is made
// again, a bounded number of times and each said in the output; a child that made its mark is
// never started again, whatever its end.
#include <gtest/gtest.h>

#include <string>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/UserPlanted.h"

namespace {
size_t CountLines(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Each start of the child adds a line to "starts.txt"; what it prints goes to the pipe only when
// `prints`.
TEST(ChildStart, OnlyAChildThatEndedWithoutItsMarkIsStartedAgain) {
    const struct {
        const char* what;
        bool prints;
        size_t starts;
        size_t lost;  // lines that put the end down to a lost start
    } cases[] = {
        {"it printed, then failed: its failure stands", true, 1, 0},
        {"it ended without a word: started again, then its end stands", false, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring starts = folder.File(L"starts.txt");
        ChildProcess child;
        ::testing::internal::CaptureStdout();
        const bool started = child.Start(L"C:\\windows\\system32\\cmd.exe",
                                         L"cmd /c \"echo start>>" + starts + (c.prints ? L" & echo ran" : L"") +
                                             L" & exit 3\"",
                                         FirstMark::Output());
        const std::string said = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started);
        ASSERT_TRUE(child.Wait(30000));
        EXPECT_EQ(child.ExitCode(), 3u);
        EXPECT_EQ(CountLines(ReadFileBytes(starts)), c.starts);
        EXPECT_EQ(CountOf(said, "ended after"), c.starts - 1 + c.lost) << said;
        EXPECT_EQ(CountOf(said, kLostStartMark), c.lost) << said;
        EXPECT_EQ(CountOf(said, "exit code 0x00000003"), c.starts - 1 + c.lost) << "what was seen is said: " << said;
    }
}

// Through the shell, the end is the status the shell writes; the mark a file of the command's.
TEST(ChildStart, AShellCommandWithoutItsFileIsStartedAgain) {
    for (const bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "it wrote its file" : "it wrote nothing");
        TempFolder folder;
        const std::wstring starts = UnixPath(folder.File(L"starts.txt"));
        const std::wstring output = folder.File(L"output.txt");
        ShellRun run;
        ::testing::internal::CaptureStdout();
        const bool started = run.Start(L"echo start >>'" + starts + L"'; " +
                                           (writes ? L"echo fields >'" + UnixPath(output) + L"'; " : L"") + L"exit 4",
                                       FirstMark::File(output));
        const std::string said = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started);
        ASSERT_TRUE(run.Wait(30000));
        EXPECT_EQ(run.Status(), 4);
        EXPECT_EQ(CountLines(ReadFileBytes(folder.File(L"starts.txt"))), writes ? 1u : 3u);
        EXPECT_EQ(CountOf(said, "status 4"), writes ? 0u : 3u) << said;
    }
}
}  // namespace
