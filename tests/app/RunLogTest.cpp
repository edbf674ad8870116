// The run log's file: where it lives, what it hides, how large it grows, and that a log which
// cannot be written never stops anything.
#include <gtest/gtest.h>

#include <shlobj.h>

#include "app/DownloadFolder.h"
#include "app/RunLog.h"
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

// The folder is made for administrators alone, as the download folder is: what someone put there
// before is gone first. Where no folder can be, nothing is written and nothing fails.
TEST(RunLog, ItsFolderIsTheProgramsAlone) {
    {
        LogFolder log;
        ::CreateDirectoryW(log.m_path.c_str(), nullptr);
        TempFolderWriteTo(log.m_path, L"BiosUpgrade.log", "planted line\r\n");
        WriteRunLog(L"ours");
        EXPECT_EQ(log.Text().find("planted"), std::string::npos);
        EXPECT_NE(log.Text().find("ours"), std::string::npos);
    }
    {
        LogFolder log;
        log.m_folder.Write(L"log", "a file where the folder goes");
        WriteRunLog(L"lost");
        EXPECT_EQ(ReadFileBytes(log.m_path), "a file where the folder goes");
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
