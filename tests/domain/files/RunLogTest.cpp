// The run log's file: where it lives, what it hides, how large it grows, and that a log which
// cannot be written never stops anything.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "domain/files/DownloadFolder.h"
#include "domain/files/RunLog.h"
#include "domain/flashing/ToolOutput.h"
#include "support/TempFolder.h"

namespace {
class LogFolder {
public:
    LogFolder() : m_path(m_folder.File(L"log")) { m_before = RunLogTesting::SetFolder(m_path); }
    ~LogFolder() { RunLogTesting::SetFolder(m_before); }
    std::string Text() const { return ReadFileBytes(m_path + L"\\BiosUpgrade.log"); }

    TempFolder m_folder;
    std::wstring m_path;

private:
    std::wstring m_before;
};

TEST(RunLog, MasksEveryProductKeyButItsLastFive) {
    const struct {
        const wchar_t* text;
        const wchar_t* logged;
    } cases[] = {
        {L"ABCDE-FGHIJ-KLMNO-PQRST-UVWXY", L"*****-*****-*****-*****-UVWXY"},
        {L"key=abcde-12345-KLMNO-pqrst-9vwxy.", L"key=*****-*****-*****-*****-9vwxy."},
        {L"AAAAA-BBBBB-CCCCC-DDDDD-EEEEE FFFFF-GGGGG-HHHHH-IIIII-JJJJJ",
         L"*****-*****-*****-*****-EEEEE *****-*****-*****-*****-JJJJJ"},
        {L"ABCDE-FGHIJ-KLMNO-PQRST", L"ABCDE-FGHIJ-KLMNO-PQRST"},
        {L"ABCDE_FGHIJ_KLMNO_PQRST_UVWXY", L"ABCDE_FGHIJ_KLMNO_PQRST_UVWXY"},
        {L"ABCD-EFGHIJ-KLMNO-PQRST-UVWXY", L"ABCD-EFGHIJ-KLMNO-PQRST-UVWXY"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskProductKeys(c.text), c.logged) << Narrow(c.text);
}

TEST(RunLog, EntriesAreStampedAndAppended) {
    LogFolder log;
    WriteRunLog(L"first");
    WriteRunLog(L"second\nand its second line");
    const std::string text = log.Text();
    ASSERT_EQ(text.size() > 0, true);
    EXPECT_EQ(text[4], '-') << text;
    EXPECT_NE(text.find("Z  first\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Z  second\r\n    and its second line\r\n"), std::string::npos) << text;
    EXPECT_LT(text.find("first"), text.find("second"));
}

// A log that would pass its bound loses its oldest lines, whole, and keeps the newest entry.
TEST(RunLog, StaysWithinItsBound) {
    LogFolder log;
    const std::wstring filler(1000, L'x');
    for (int i = 0; i < 1200; ++i) WriteRunLog(L"entry " + std::to_wstring(i) + L" " + filler);
    const std::string text = log.Text();
    EXPECT_LE(text.size(), kRunLogMaxBytes);
    EXPECT_GT(text.size(), kRunLogMaxBytes / 2);
    EXPECT_EQ(text.find("entry 0 "), std::string::npos) << "the oldest entry is still there";
    EXPECT_NE(text.find("entry 1199 "), std::string::npos);
    EXPECT_EQ(text.substr(0, 2), "20") << "the log starts inside a line";
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(RunLog, KeepsFromALineStart) {
    const struct {
        const char* existing;
        size_t incoming;
        size_t bound;
        size_t keepFrom;
    } cases[] = {
        {"aaaa\nbbbb\ncccc\n", 5, 100, 0},
        {"aaaa\nbbbb\ncccc\n", 5, 16, 10},
        {"aaaa\nbbbb\ncccc\n", 50, 40, 15},
        {"aaaaaaaaaaaaaa\n", 2, 12, 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunLogKeepFrom(c.existing, c.incoming, c.bound), c.keepFrom) << c.existing << " " << c.incoming;
}

// A flooding tool cannot push the rest of the log out: only its output's end is kept.
TEST(RunLog, KeepsTheEndOfALongToolOutput) {
    LogFolder log;
    std::wstring output;
    for (int i = 0; i < 20000; ++i) output += L"line " + std::to_wstring(i) + L"\r\n";
    output += L"FPT Operation Passed\r\n";
    WriteToolRunLog(L"fptw -f \"x.bin\"", output);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Ran: fptw -f \"x.bin\""), std::string::npos);
    EXPECT_NE(text.find("FPT Operation Passed"), std::string::npos);
    // 12 characters a line: 64 K characters reach back some 5,400 lines.
    EXPECT_EQ(text.find("line 10000\r\n"), std::string::npos);
    EXPECT_NE(text.find("line 17000\r\n"), std::string::npos);
}

// The log entry of a tool run, without its time stamp.
std::string LoggedToolRun(const std::wstring& output, size_t leftOutChars) {
    LogFolder log;
    WriteToolRunLog(L"fptw -f \"x.bin\"", output, leftOutChars);
    const std::string text = log.Text();
    const size_t stamp = text.find("Z  ");
    return stamp == std::string::npos ? text : text.substr(stamp + 3);
}

// The thread's code page, which tool output is decoded with, for as long as it lives.
class ThreadLocale {
public:
    explicit ThreadLocale(LCID locale) : m_before(::GetThreadLocale()) {
        if (locale != 0) ::SetThreadLocale(locale);
    }
    ~ThreadLocale() { ::SetThreadLocale(m_before); }

private:
    LCID m_before;
};

std::string EncodeForThread(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr,
                          nullptr);
    return bytes;
}

std::wstring SixteenCharacterLines(int count) {
    std::wstring text;
    wchar_t line[32] = {};
    for (int i = 0; i < count; ++i) {
        ::swprintf(line, 32, L"line %09d\r\n", i);
        text += line;
    }
    return text;
}

// What a displayed run keeps of its output logs as the whole output did: the same lines, the same
// count left out, keys masked, however the output came and whatever its code page.
TEST(RunLog, TheKeptEndOfAToolOutputLogsAsTheWholeOutputDid) {
    const std::wstring flood = [] {
        std::wstring text = L"OEM key ABCDE-FGHIJ-KLMNO-PQRST-UVWXY\r\n";
        for (int i = 0; i < 20000; ++i) {
            text += L"Block " + std::to_wstring(i) + L" written\r\n";
            if (i == 19990) text += L"OEM key BCDEF-GHIJK-LMNOP-QRSTU-VWXYZ\r\n";
        }
        return text;
    }();
    const std::wstring chinese = [] {
        std::wstring text;
        for (int i = 0; i < 20000; ++i) text += L"\u5757 " + std::to_wstring(i) + L" \u5DF2\u5199\u5165\r\n";
        return text;
    }();
    const struct {
        const char* name;
        std::wstring lines;  // complete lines, each with CR LF
        std::wstring inProgress;  // ended by a CR, not yet by a line feed
        size_t chunkBytes;
        LCID locale;  // 0: the thread's own
    } cases[] = {
        {"short", L"Flashing\r\nFPT Operation Passed\r\n", L"", 4096, 0},
        {"exactly the bound", SixteenCharacterLines(4096), L"", 7, 0},
        {"one line over the bound", SixteenCharacterLines(4097), L"", 7, 0},
        {"over the bound, a line at a time", SixteenCharacterLines(5000), L"", 7, 0},
        {"over the bound, at once", SixteenCharacterLines(5000), L"", 1 << 20, 0},
        {"flood with keys and a line in progress", flood, L"Writing 50%", 4093, 0},
        {"flood in large chunks", flood, L"Writing 50%", 1 << 20, 0},
        {"double-byte code page", chinese, L"", 4093, MAKELCID(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), SORT_DEFAULT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ThreadLocale locale(c.locale);
        const std::string bytes = EncodeForThread(c.lines + c.inProgress + L"\r");
        if (c.locale != 0) {
            ASSERT_EQ(EncodeForThread(L"\u5757"), "\xBF\xE9") << "the thread's code page is not GBK";
        }
        // The tool's code page is the thread's here: the bytes are made in it.
        CToolOutput output(c.locale != 0 ? 936u : CP_OEMCP);
        output.Reset();
        for (size_t at = 0; at < bytes.size(); at += c.chunkBytes)
            output.ProcessOutputChunk(bytes.substr(at, c.chunkBytes).c_str(), nullptr);
        const std::string logged = LoggedToolRun(output.ToolText(), output.LeftOutChars());
        EXPECT_EQ(logged, LoggedToolRun(c.lines + c.inProgress, 0));
        EXPECT_EQ(logged.find("ABCDE-"), std::string::npos);
        EXPECT_EQ(logged.find("BCDEF-"), std::string::npos);
    }
}

// Past the bound, the entry says how many characters are left out and goes on at the next line
// start that leaves fewer than the bound; a line of output that just fits is not kept whole.
TEST(RunLog, ALongToolOutputSaysHowMuchOfItIsLeftOut) {
    const std::string bytes = Narrow(SixteenCharacterLines(5000));
    CToolOutput output;
    output.Reset();
    for (size_t at = 0; at < bytes.size(); at += 16) output.ProcessOutputChunk(bytes.substr(at, 16).c_str(), nullptr);
    const std::string logged = LoggedToolRun(output.ToolText(), output.LeftOutChars());
    // 80,000 characters: the last 65,536 would start with line 904, the first line that fits
    // whole after that is 905.
    const std::string start =
        "Ran: fptw -f \"x.bin\"\r\n    (the first 14480 characters of the output are left out)\r\n"
        "    line 000000905\r\n";
    const std::string end = "    line 000004999\r\n";
    EXPECT_EQ(logged.substr(0, start.size()), start);
    ASSERT_GT(logged.size(), end.size());
    EXPECT_EQ(logged.substr(logged.size() - end.size()), end);
}

// The folder is made for administrators alone, as the download folder is: a folder or a file
// someone else made at its name is moved aside whole, never entered, and the log is written.
TEST(RunLog, ItsFolderIsTheProgramsAlone) {
    const struct {
        const char* what;
        bool file;
    } cases[] = {{"a folder at its name", false}, {"a file at its name", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogFolder log;
        if (c.file) {
            log.m_folder.Write(L"log", "a file where the folder goes");
        } else {
            ::CreateDirectoryW(log.m_path.c_str(), nullptr);
            TempFolderWriteTo(log.m_path, L"BiosUpgrade.log", "planted line\r\n");
        }
        WriteRunLog(L"ours");
        EXPECT_EQ(log.Text().find("planted"), std::string::npos);
        EXPECT_NE(log.Text().find("ours"), std::string::npos);
        std::vector<std::wstring> beside = FolderEntries(log.m_folder.Path());
        beside.erase(std::remove(beside.begin(), beside.end(), std::wstring(L"log")), beside.end());
        ASSERT_EQ(beside.size(), 1u);
        EXPECT_EQ(beside[0].rfind(L"log.old-", 0), 0u) << Narrow(beside[0]);
        EXPECT_EQ(ReadFileBytes(log.m_folder.File(c.file ? beside[0] : beside[0] + L"\\BiosUpgrade.log")),
                  c.file ? "a file where the folder goes" : "planted line\r\n");
    }
}

// Under ProgramData as the system names it, and never a folder the download clean-up may take.
TEST(RunLog, LivesUnderProgramDataOutOfTheDownloadFoldersReach) {
    wchar_t programData[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, programData)));
    const std::wstring folder = RunLogFolder();
    EXPECT_EQ(folder, std::wstring(programData) + L"\\MorvaneBiosUpgradeLog");
    const ProtectedFolders machine = CurrentProtectedFolders();
    EXPECT_FALSE(IsSafeDownloadFolder(folder, machine));
    EXPECT_FALSE(IsSafeDownloadFolder(folder + L"\\", machine));
    EXPECT_TRUE(IsSafeDownloadFolder(std::wstring(programData) + L"\\MorvaneBiosUpgrade", machine));
}
}  // namespace
