// The line state of a displayed tool run, fed chunk by chunk as the pipe delivers them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flashing/ToolOutput.h"

namespace {
// One run: the chunks go in order into a single CToolOutput. The kept text can hold more than was
// shown, since a last text ending in a lone CR is kept but neither shown nor counted.
struct OutputCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::wstring> shown;  // lines handed on for display, in order
    int lineCount;
    std::wstring toolText;
    UINT codePage = 0;  // the ANSI code page the case needs; 0: any
};

std::vector<OutputCase> Cases() {
    // The letter changes after exactly 1,000 bytes, so a cut at another place shows in the
    // comparison.
    const std::string longText = std::string(1000, 'a') + std::string(500, 'b');
    const std::wstring firstThousand(1000, L'a');
    // A CR followed by more text starts the line over, so "10%\r20%\r30%\r\n" leaves only
    // "30%\r\n". The NUL case passes a length because std::string would otherwise stop at the NUL
    // itself.
    return {
        {"text with CR LF", {"Flashing\r\n"}, {L"Flashing\r\n"}, 1, L"Flashing\r\n"},
        {"counter redrawn on one line", {"10%\r20%\r30%\r\n"}, {L"30%\r\n"}, 1, L"30%\r\n"},
        {"line feed alone drops the text", {"Erasing\n"}, {L"\r\n"}, 1, L"\r\n"},
        {"several lines in one chunk", {"one\r\ntwo\r\n\r\nthree\r\n"},
         {L"one\r\n", L"two\r\n", L"\r\n", L"three\r\n"}, 4, L"one\r\ntwo\r\n\r\nthree\r\n"},
        {"last text without a line end", {"done\r\nPassed"}, {L"done\r\n"}, 1, L"done\r\n"},
        {"last text ending in CR alone", {"done\r\nPassed\r"}, {L"done\r\n"}, 1, L"done\r\nPassed"},
        {"line split between chunks", {"FPT Oper", "ation Passed\r", "\n"}, {L"FPT Operation Passed\r\n"}, 1,
         L"FPT Operation Passed\r\n"},
        {"CR LF split between chunks", {"abc\r", "\ndef\r\n"}, {L"abc\r\n", L"def\r\n"}, 2, L"abc\r\ndef\r\n"},
        {"1,500 bytes keep their first 1,000", {longText + "\r\n"}, {firstThousand + L"\r\n"}, 1,
         firstThousand + L"\r\n"},
        {"long line over two chunks", {longText, longText + "\r\n"}, {firstThousand + L"\r\n"}, 1,
         firstThousand + L"\r\n"},
        {"NUL ends the chunk", {std::string("ok\r\n\0hidden\r\n", 14), "next\r\n"}, {L"ok\r\n", L"next\r\n"}, 2,
         L"ok\r\nnext\r\n"},
        {"empty chunk", {""}, {}, 0, L""},
        {"Windows-1252 euro sign", {"Cost \x80 5\r\n"}, {L"Cost \u20AC 5\r\n"}, 1, L"Cost \u20AC 5\r\n", 1252},
        {"GBK character", {"\xD6\xD0\r\n"}, {L"\u4E2D\r\n"}, 1, L"\u4E2D\r\n", 936},
    };
}

TEST(ToolOutputTest, CutsChunksIntoShownLinesAndKeepsTheText) {
    const UINT codePage = ::GetACP();
    for (const OutputCase& c : Cases()) {
        // A process has one ANSI code page, so the cases for 1252 and 936 can't both run in it;
        // those that don't fit are passed over.
        if (c.codePage != 0 && c.codePage != codePage) continue;
        SCOPED_TRACE(c.name);
        CToolOutput output;
        output.Reset();
        // Has to follow Reset, which turns forwarding off.
        output.m_forwardOutput = true;
        std::vector<std::wstring> shown;
        for (const std::string& chunk : c.chunks)
            output.ProcessOutputChunk(chunk.c_str(), [&](const std::wstring& line) { shown.push_back(line); });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(output.m_lineCount, c.lineCount);
        EXPECT_EQ(output.m_toolText, c.toolText);
    }
}

TEST(ToolOutputTest, WithoutForwardingLinesAreCountedAndKeptButNotShown) {
    CToolOutput output;
    output.Reset();
    bool shown = false;
    output.ProcessOutputChunk("A\r\nB\r\nFPT Operation Passed\r\n", [&](const std::wstring&) { shown = true; });
    EXPECT_FALSE(shown);
    EXPECT_EQ(output.m_lineCount, 3);
    EXPECT_EQ(output.m_toolText, L"A\r\nB\r\nFPT Operation Passed\r\n");
}

TEST(ToolOutputTest, ResetForgetsTheEarlierRun) {
    CToolOutput output;
    output.m_forwardOutput = true;
    // Forwarding is on and the chunk holds a complete line, so a null callback must be accepted
    // here. The chunk ends in an open CR, and the next one leaves text without a line end: both
    // are state that Reset has to forget.
    output.ProcessOutputChunk("FPT Operation Passed\r\nhalf a line\r", nullptr);
    output.ProcessOutputChunk("pending", nullptr);

    output.Reset();
    EXPECT_FALSE(output.m_forwardOutput);
    EXPECT_EQ(output.m_lineCount, 0);
    EXPECT_EQ(output.m_toolText, L"");
    output.m_forwardOutput = true;
    std::vector<std::wstring> shown;
    // A bare CR LF completes whatever is pending. Had the earlier text survived, "pending\r\n"
    // would be shown instead of an empty line.
    output.ProcessOutputChunk("\r\n", [&](const std::wstring& line) { shown.push_back(line); });
    EXPECT_EQ(shown, std::vector<std::wstring>{L"\r\n"});
    EXPECT_EQ(output.m_toolText, L"\r\n");
}
}  // namespace
