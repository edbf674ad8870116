// Whether a flash tool wrote the image, judged from its output as the pipe delivers it and from
// how it ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "domain/flashing/FlashVerdict.h"
#include "domain/flashing/ToolOutput.h"

namespace {
// The same marker that the verdict below is given as a wide string; the two must stay alike, since
// the expectation for MarkerSeen searches the narrow output with this one.
constexpr char kPassed[] = "FPT Operation Passed";

TEST(FlashVerdict, OnlyACleanEndWithTheMarkerAndNoErrorAfterItIsAWrite) {
    const struct {
        const char* label;
        const char* output;
        // False only in the last row, which keeps exit code 0 and the marker, so nothing but the
        // missing end can turn its verdict to false.
        bool ended;
        unsigned long exitCode;
        bool written;
    } cases[] = {
        {"the marker, exit 0", "Writing 100%\r\nFPT Operation Passed\r\n", true, 0, true},
        {"the marker as the last line, with no end", "Verifying... done\nFPT Operation Passed", true, 0, true},
        {"the marker, then the console's prompt", "FPT Operation Passed\nPress any key to continue...", true, 0, true},
        {"an error before the marker is one the tool got past",
         "Error 12: block 7 retried\r\nFPT Operation Passed\r\n", true, 0, true},
        {"the marker, then a line that says there were none", "FPT Operation Passed\r\n0 errors, 0 warnings\r\n", true,
         0, true},
        {"no marker", "Verifying... done\r\n", true, 0, false},
        {"the marker in other letters", "FPT OPERATION PASSED\r\n", true, 0, false},
        {"the marker, then an error, exit 1",
         "FPT Operation Passed\r\nError 290: the verify found a difference at 0x400000.\r\n", true, 1, false},
        {"the marker, then an error, exit 0", "FPT Operation Passed\r\nerror: verify mismatch\r\n", true, 0, false},
        {"the marker, then FAILED", "FPT Operation Passed\r\nVerify FAILED\r\n", true, 0, false},
        {"the marker, then an error drawn over a percentage",
         "FPT Operation Passed\r\nChecking 50%\rERROR: part not responding\r\n", true, 0, false},
        {"the marker, then an error as the last line with no end", "FPT Operation Passed\r\nFailure at 0x1000", true,
         0, false},
        {"the marker, exit 1", "FPT Operation Passed\r\n", true, 1, false},
        {"the marker, then ended at the limit", "FPT Operation Passed\r\n", false, 0, false},
    };
    for (const auto& c : cases) {
        CToolOutput output(CP_ACP);
        FlashVerdict verdict(L"FPT Operation Passed");
        output.Reset();
        // The verdict is attached before the first chunk and asked after the last, so the whole
        // output passes it.
        output.Judge(verdict);
        // In small chunks, as a pipe may cut it.
        const std::string text = c.output;
        // The marker has 20 characters, so chunks of 7 always spread it over at least three; a
        // search within single chunks would find it in no row.
        for (size_t at = 0; at < text.size(); at += 7) output.ProcessOutputChunk(text.substr(at, 7).c_str(), nullptr);
        // Some rows stop without a line end, such as "Failure at 0x1000"; the run is ended here so
        // that such a line counts before the verdict is asked.
        output.Finish(nullptr);
        EXPECT_EQ(verdict.Written(c.ended, c.exitCode), c.written) << c.label;
        // Seeing the marker is checked apart from the verdict: with exit code 1 it was seen
        // although nothing counts as written. The search minds case, so "FPT OPERATION PASSED" is
        // not seen.
        EXPECT_EQ(verdict.MarkerSeen(), text.find(kPassed) != std::string::npos) << c.label;
    }
}

// The rows fix three rules: the words match in any case, only as whole words ("Terror" and
// "nofail" do not count), and a line that reports none, such as "0 errors" or "without error", is
// no error while "3 errors" is.
TEST(FlashVerdict, WhatCountsAsAnErrorLine) {
    const struct {
        const wchar_t* line;
        bool error;
    } cases[] = {
        {L"Error 280: the flash part did not accept the write.", true},
        {L"ERROR: part not responding", true},
        {L"error: verify mismatch", true},
        {L"3 errors found", true},
        {L"Verify FAILED", true},
        {L"Programming failed at 0x100000.", true},
        {L"Failure at 0x1000", true},
        {L"Write fail", true},
        {L"(error)", true},
        {L"0 errors, 0 warnings", false},
        {L"No errors found", false},
        {L"Completed without error", false},
        {L"Verifying... done", false},
        {L"Terror is not a word a tool prints", false},
        {L"nofail mode", false},
        {L"", false},
    };
    // Narrowing character by character is enough for the message because the table's lines are
    // plain ASCII.
    for (const auto& c : cases) EXPECT_EQ(IsToolErrorLine(c.line), c.error) << std::string(c.line, c.line + wcslen(c.line));
}
}  // namespace
