// The line state of a displayed tool run, fed chunk by chunk as the pipe delivers them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domain/files/RunLog.h"
#include "domain/flashing/ToolOutput.h"

namespace {
// A shown text cut after each CR LF; what is left after the last one is kept as it is.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end = text.find(L"\r\n"); end != std::wstring::npos; end = text.find(L"\r\n", start)) {
        lines.push_back(text.substr(start, end + 2 - start));
        start = end + 2;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Collects what a run hands on for display, text by text, and keeps the box as the page does:
// each text replaces what follows the box's last CR LF.
struct Shown {
    void operator()(const std::wstring& text) {
        texts.push_back(text);
        const size_t lineEnd = box.rfind(L"\r\n");
        box = (lineEnd == std::wstring::npos ? std::wstring() : box.substr(0, lineEnd + 2)) + text;
        for (const std::wstring& line : SplitLines(text))
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, L"\r\n") == 0) lines.push_back(line);
    }
    std::vector<std::wstring> texts;
    std::vector<std::wstring> lines;  // complete lines, in order
    std::wstring box;
};

struct OutputCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::wstring> boxes;  // the box after each chunk
    std::wstring ended;               // the box, and the logged text, once the tool has ended
    int lineCount;                    // once the tool has ended
    UINT codePage = 437;
};

std::vector<OutputCase> Cases() {
    const std::string longText = std::string(1000, 'a') + std::string(500, 'b');
    const std::wstring firstThousand(1000, L'a');
    return {
        {"lines ending in CR LF", {"Flashing\r\n", "done\r\n"}, {L"Flashing\r\n", L"Flashing\r\ndone\r\n"},
         L"Flashing\r\ndone\r\n", 2},
        {"a percentage redrawn with CR is shown as it changes",
         {"Writing 10%\r", "Writing 40%\r", "Writing 70%", "\rWriting 100%\r\n"},
         {L"Writing 10%", L"Writing 40%", L"Writing 70%", L"Writing 100%\r\n"}, L"Writing 100%\r\n", 1},
        {"text after CR overwrites from column 0", {"abcdef\rXY", "\r\n"}, {L"XYcdef", L"XYcdef\r\n"},
         L"XYcdef\r\n", 1},
        {"LF alone ends a line", {"Erasing\n", "done\nnext\n"}, {L"Erasing\r\n", L"Erasing\r\ndone\r\nnext\r\n"},
         L"Erasing\r\ndone\r\nnext\r\n", 3},
        {"empty lines stay", {"one\r\n\r\n\ntwo\r\n"}, {L"one\r\n\r\n\r\ntwo\r\n"}, L"one\r\n\r\n\r\ntwo\r\n", 4},
        {"CR LF split between chunks", {"abc\r", "\ndef\r\n"}, {L"abc", L"abc\r\ndef\r\n"}, L"abc\r\ndef\r\n", 2},
        {"a last line without an ending", {"done\r\nPress any key..."}, {L"done\r\nPress any key..."},
         L"done\r\nPress any key...\r\n", 2},
        {"a last line ending in CR alone", {"done\r\nPassed\r"}, {L"done\r\nPassed"}, L"done\r\nPassed\r\n", 2},
        {"line split between chunks", {"FPT Oper", "ation Passed\r", "\n"},
         {L"FPT Oper", L"FPT Operation Passed", L"FPT Operation Passed\r\n"}, L"FPT Operation Passed\r\n", 1},
        {"OEM bytes, not ANSI", {"Gr\x94\xE1" "e \xC4\xC4\xB4\r\n"}, {L"Gr\u00F6\u00DFe \u2500\u2500\u2524\r\n"},
         L"Gr\u00F6\u00DFe \u2500\u2500\u2524\r\n", 1},
        {"a double-byte character cut by a chunk's end", {"\xD6", "\xD0\xCE", "\xC4\r\n"},
         {L"", L"\u4E2D", L"\u4E2D\u6587\r\n"}, L"\u4E2D\u6587\r\n", 1, 936},
        {"a UTF-8 character cut by a chunk's end", {"\xE4\xB8", "\xAD\r\n"}, {L"", L"\u4E2D\r\n"}, L"\u4E2D\r\n",
         1, CP_UTF8},
        {"1,500 characters keep their first 1,000", {longText + "\r\n"}, {firstThousand + L"\r\n"},
         firstThousand + L"\r\n", 1},
        {"long line over two chunks", {longText, longText + "\r\n"}, {firstThousand, firstThousand + L"\r\n"},
         firstThousand + L"\r\n", 1},
        {"NUL ends the chunk", {std::string("ok\r\n\0hidden\r\n", 14), "next\r\n"}, {L"ok\r\n", L"ok\r\nnext\r\n"},
         L"ok\r\nnext\r\n", 2},
        {"empty chunk", {""}, {L""}, L"", 0},
    };
}

// Byte streams as a tool writes them, chunk by chunk, and what the box shows after each chunk
// and once the tool has ended; the run log gets the same lines.
TEST(ToolOutputTest, TheBoxShowsTheOutputAsAConsoleWould) {
    for (const OutputCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        CToolOutput output(c.codePage);
        output.Reset();
        output.StartForwarding();
        Shown shown;
        const auto show = [&](const std::wstring& text) { shown(text); };
        std::vector<std::wstring> boxes;
        for (const std::string& chunk : c.chunks) {
            output.ProcessOutputChunk(chunk.c_str(), show);
            boxes.push_back(shown.box);
        }
        EXPECT_EQ(boxes, c.boxes);
        output.Finish(show);
        EXPECT_EQ(shown.box, c.ended);
        EXPECT_EQ(output.ToolText(), c.ended);
        EXPECT_EQ(output.LineCount(), c.lineCount);
    }
}

// The console's OEM code page unless told otherwise: a Western system's box-drawing bytes are
// not its ANSI letters.
TEST(ToolOutputTest, TheConsolesCodePageByDefault) {
    const std::string bytes = "\xC4\xDB\x94\r\n";
    CToolOutput output;
    output.Reset();
    output.ProcessOutputChunk(bytes.c_str(), nullptr);
    EXPECT_EQ(output.ToolText(), DecodeToolText(bytes.data(), bytes.size(), ::GetOEMCP()));
}

// A redraw that changes nothing costs the box nothing; the last percentage printed and the last
// line that says something are known as the output arrives.
TEST(ToolOutputTest, RedrawsThatChangeNothingAreNotShownAgain) {
    CToolOutput output(437);
    output.Reset();
    output.StartForwarding();
    Shown shown;
    const auto show = [&](const std::wstring& text) { shown(text); };
    EXPECT_EQ(output.Percent(), -1);
    output.ProcessOutputChunk("Writing 45%\r", show);
    output.ProcessOutputChunk("Writing 45%\r", show);
    output.ProcessOutputChunk("Writing 45%", show);
    EXPECT_EQ(shown.texts, std::vector<std::wstring>{L"Writing 45%"});
    EXPECT_EQ(output.Percent(), 45);
    output.ProcessOutputChunk("\r\nBlock 7 of 12, 100% of 2000 KB\r\n  \r\n", show);
    EXPECT_EQ(output.Percent(), 100);
    EXPECT_EQ(output.LastLine(), L"Block 7 of 12, 100% of 2000 KB");
    output.ProcessOutputChunk("Error 280: not accepted 1000%", show);
    EXPECT_EQ(output.Percent(), 100) << "not a percentage of the work";
    EXPECT_EQ(output.LastLine(), L"Error 280: not accepted 1000%");
    output.ProcessOutputChunk("\r\nPress any key to continue . . .", show);
    EXPECT_EQ(output.LastLine(), L"Error 280: not accepted 1000%") << "a closing prompt says nothing";
}

// A flood arrives in chunks that end anywhere: each chunk's lines are shown as few texts, each
// line once, in order and byte for byte, a line cut by a chunk's end with the chunk that
// completes it; a chunk of very many tiny lines too.
TEST(ToolOutputTest, AChunksLinesAreShownTogetherOnceAndInOrder) {
    std::string output;
    std::wstring expected;
    for (int i = 1; i <= 3000; ++i) {
        const std::string line = "Block " + std::to_string(i) + " written";
        output += (i % 7 == 0 ? "50%\r" : "") + line + "\r\n";
        expected += std::wstring(line.begin(), line.end()) + L"\r\n";
        if (i == 1500) {
            for (int k = 0; k < 1365; ++k) output += "x\r\n";
            for (int k = 0; k < 1365; ++k) expected += L"x\r\n";
        }
    }
    const size_t sizes[] = {4095, 1, 2, 100, 4095, 13};  // cuts inside lines and between CR and LF
    std::vector<std::string> chunks;
    for (size_t at = 0, i = 0; at < output.size(); at += sizes[i++ % 6]) chunks.push_back(output.substr(at, sizes[i % 6]));

    CToolOutput lines;
    lines.Reset();
    lines.StartForwarding();
    Shown shown;
    for (const std::string& chunk : chunks) {
        const size_t before = shown.lines.size();
        const int countBefore = lines.LineCount();
        lines.ProcessOutputChunk(chunk.c_str(), [&](const std::wstring& text) { shown(text); });
        ASSERT_EQ(shown.lines.size() - before, static_cast<size_t>(lines.LineCount() - countBefore))
            << "a chunk's lines are shown with it";
    }
    std::wstring all;
    for (const std::wstring& line : shown.lines) all += line;
    EXPECT_EQ(all, expected);
    EXPECT_EQ(shown.box, expected);
    EXPECT_EQ(lines.LineCount(), 3000 + 1365);
    EXPECT_LT(shown.texts.size(), shown.lines.size() / 50) << "lines go together";
    EXPECT_EQ(lines.ToolText(), expected);
    EXPECT_TRUE(lines.ToolTextContains(L"Block 3000 written"));
    EXPECT_TRUE(lines.ToolTextContains(L"Block 1 written"));
    EXPECT_FALSE(lines.ToolTextContains(L"50%"));
}

// A watched marker is found in any line of the run and in the line in progress, however long ago
// its line left the kept end; a marker nobody watched is looked for only in what is kept.
TEST(ToolOutputTest, TheMarkerSearchSeesEveryLineAndTheLineInProgress) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::wstring marker;
        bool found;
        bool kept;  // whether ToolText() still holds it
        bool watched = true;
    };
    const std::string flood = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "Block " + std::to_string(i) + " written\r\n";
        return text;
    }();
    const Case cases[] = {
        {"first line of a long output", {"FPT Operation Passed\r\n", flood}, L"FPT Operation Passed", true, false},
        {"last line of a long output", {flood, "FPT Operation Passed\r\n"}, L"FPT Operation Passed", true, true},
        {"in the middle, split over chunks", {flood, "FPT Opera", "tion Passed\r\n", flood}, L"FPT Operation Passed",
         true, false},
        {"line in progress after its CR", {flood, "FPT Operation Passed\r"}, L"FPT Operation Passed", true, true},
        {"line in progress without CR", {flood, "FPT Operation Passed"}, L"FPT Operation Passed", true, true},
        {"redrawn over", {"FPT Operation Passed\rWriting\r\n"}, L"FPT Operation Passed", false, false},
        {"not across a line end", {"FPT Operation\r\nPassed\r\n"}, L"FPT Operation Passed", false, false},
        {"a marker with its line end", {flood, "done\r\nFPT\r\n"}, L"done\r\nFPT\r\n", true, true},
        {"a marker with its line end, long gone", {"done\r\n", "FPT\r\n", flood}, L"done\r\nFPT\r\n", true, false},
        {"a marker over a line end into the line in progress", {flood, "done\r\nFPT\r"}, L"done\r\nFPT", true, true},
        {"other case", {"FPT OPERATION PASSED\r\n"}, L"FPT Operation Passed", false, false},
        {"not watched, still kept", {flood, "FPT Operation Passed\r\n"}, L"FPT Operation Passed", true, true, false},
        {"not watched, long gone", {"FPT Operation Passed\r\n", flood}, L"FPT Operation Passed", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CToolOutput output;
        output.Reset();
        output.Watch(L"Error");
        if (c.watched) output.Watch(c.marker);
        for (const std::string& chunk : c.chunks) output.ProcessOutputChunk(chunk.c_str(), nullptr);
        EXPECT_EQ(output.ToolTextContains(c.marker), c.found);
        EXPECT_EQ(output.ToolText().find(c.marker) != std::wstring::npos, c.kept);
        EXPECT_FALSE(output.ToolTextContains(L"Error")) << "another watched marker is not found with it";
    }
}

// A flood keeps only the end the run log takes, whole lines of it, while it arrives; the rest is
// counted, every line is counted, and a watched line is found long after it was dropped.
TEST(ToolOutputTest, AFloodKeepsOnlyTheEndTheLogTakes) {
    std::string bytes;
    std::wstring whole;
    for (int i = 1; i <= 100000; ++i) {
        const std::string line = (i == 7 ? "Error 5: retrying" : "Block " + std::to_string(i) + " written") + "\r\n";
        bytes += line;
        whole += std::wstring(line.begin(), line.end());
    }
    CToolOutput output;
    output.Reset();
    output.Watch(L"Error");
    size_t largest = 0;
    for (size_t at = 0; at < bytes.size(); at += 4000) {
        output.ProcessOutputChunk(bytes.substr(at, 4000).c_str(), nullptr);
        largest = std::max(largest, output.ToolText().size());
    }
    EXPECT_LE(largest, kRunLogToolOutputChars + CToolOutput::kMaxLineChars);
    EXPECT_EQ(output.LineCount(), 100000);
    const size_t leftOut = output.LeftOutChars();
    ASSERT_GT(leftOut, 0u);
    ASSERT_LT(leftOut, whole.size());
    EXPECT_EQ(whole[leftOut - 1], L'\n') << "the kept end starts at a line start";
    EXPECT_EQ(output.ToolText(), whole.substr(leftOut));
    EXPECT_GT(output.ToolText().size(), kRunLogToolOutputChars - 30) << "no less than the log takes";
    EXPECT_TRUE(output.ToolTextContains(L"Error"));
}

TEST(ToolOutputTest, WithoutForwardingLinesAreCountedAndKeptButNotShown) {
    CToolOutput output;
    output.Reset();
    bool shown = false;
    output.ProcessOutputChunk("A\r\nB\r\nFPT Operation Passed\r\n", [&](const std::wstring&) { shown = true; });
    EXPECT_FALSE(shown);
    EXPECT_EQ(output.LineCount(), 3);
    EXPECT_EQ(output.ToolText(), L"A\r\nB\r\nFPT Operation Passed\r\n");
}

TEST(ToolOutputTest, ResetForgetsTheEarlierRun) {
    CToolOutput output;
    output.Watch(L"FPT Operation Passed");
    output.StartForwarding();
    output.ProcessOutputChunk("FPT Operation Passed\r\n", nullptr);
    for (int i = 0; i < 10000; ++i) output.ProcessOutputChunk("Block written\r\n", nullptr);
    output.ProcessOutputChunk("half a line\r", nullptr);
    output.ProcessOutputChunk("pending", nullptr);
    ASSERT_TRUE(output.ToolTextContains(L"FPT Operation Passed"));
    ASSERT_GT(output.LeftOutChars(), 0u);

    output.Reset();
    EXPECT_FALSE(output.Forwarding());
    EXPECT_EQ(output.LineCount(), 0);
    EXPECT_EQ(output.ToolText(), L"");
    EXPECT_EQ(output.LeftOutChars(), 0u);
    EXPECT_FALSE(output.ToolTextContains(L"FPT Operation Passed"));
    output.StartForwarding();
    std::vector<std::wstring> shown;
    output.ProcessOutputChunk("\r\n", [&](const std::wstring& line) { shown.push_back(line); });
    EXPECT_EQ(shown, std::vector<std::wstring>{L"\r\n"});
    EXPECT_EQ(output.ToolText(), L"\r\n");
}
}  // namespace
