// The run log's copy at the path a deployment names (/log): created or appended to, and refused
// when a link, a folder or a second name of another file stands there, whoever put it there.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

#include "domain/files/LogCopy.h"
#include "domain/files/RunLog.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/UserPlanted.h"

namespace {
class LogCopyTest : public ::testing::Test {
protected:
    LogCopyTest() : m_logBefore(RunLogTesting::SetFolder(m_folder.File(L"log"))) {}
    ~LogCopyTest() override {
        std::wstring none;
        (void)SetRunLogCopy(L"", none);
        RunLogTesting::SetFolder(m_logBefore);
    }
    TempFolder m_folder;
    std::wstring m_logBefore;
};

TEST_F(LogCopyTest, EveryEntryGoesToTheFileAfterWhatItHeld) {
    const struct {
        const char* what;
        const char* before;  // null: no file yet
    } cases[] = {{"a new file", nullptr}, {"a file that holds an earlier run", "an earlier run\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = m_folder.File(c.before ? L"earlier.log" : L"new.log");
        if (c.before) m_folder.Write(c.before ? L"earlier.log" : L"new.log", c.before);
        std::wstring why;
        ASSERT_TRUE(SetRunLogCopy(path, why)) << Narrow(why);
        EXPECT_EQ(RunLogCopyPath(), path);
        WriteRunLog(L"first entry");
        WriteRunLog(L"key ABCDE-FGHIJ-KLMNO-PQRST-UVWXY");
        const std::string copy = ReadFileBytes(path);
        const std::string prefix = c.before ? c.before : "";
        EXPECT_EQ(copy.compare(0, prefix.size(), prefix), 0) << "never truncated";
        const size_t first = copy.find("first entry");
        EXPECT_NE(first, std::string::npos) << copy;
        EXPECT_NE(copy.find("key *****-*****-*****-*****-UVWXY", first), std::string::npos) << "masked, in order";
        EXPECT_EQ(copy.find("ABCDE"), std::string::npos);
        EXPECT_NE(ReadFileBytes(RunLogFile()).find("first entry"), std::string::npos) << "the program's own log too";
    }
}

// What stands at the path is never written through: a link to a folder, a folder, a second name
// of another file (a hard link). The file behind keeps its bytes, and so does one whose second
// name is planted after the path was taken. (Wine shows a link to a file as the file itself, so a
// file link is refused by Windows' reparse-point check alone, which no test here can reach.)
TEST_F(LogCopyTest, ALinkOrAnythingButAFileIsRefused) {
    const std::wstring target = m_folder.File(L"system.ini");
    const struct {
        const char* what;
        std::function<bool(const std::wstring& path)> plant;
    } cases[] = {
        {"a link to a folder",
         [&](const std::wstring& path) {
             ::CreateDirectoryW(m_folder.File(L"elsewhere").c_str(), nullptr);
             return PlantLink(path, m_folder.File(L"elsewhere"));
         }},
        {"a folder", [](const std::wstring& path) { return ::CreateDirectoryW(path.c_str(), nullptr) != FALSE; }},
        {"a second name of another file",
         [&](const std::wstring& path) { return ::CreateHardLinkW(path.c_str(), target.c_str(), nullptr) != FALSE; }},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_folder.Write(L"system.ini", "[system]\r\n");
        const std::wstring path = m_folder.File(L"planted" + std::to_wstring(++row) + L".log");
        ASSERT_TRUE(c.plant(path));
        std::wstring why;
        EXPECT_FALSE(SetRunLogCopy(path, why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(RunLogCopyPath().empty());
        WriteRunLog(L"not for the planted file");
        EXPECT_EQ(ReadFileBytes(target), "[system]\r\n");
    }
    // Taken while it was a file, then replaced by another file's second name: the entries stop there.
    const std::wstring path = m_folder.File(L"replaced.log");
    std::wstring why;
    ASSERT_TRUE(SetRunLogCopy(path, why)) << Narrow(why);
    ASSERT_TRUE(::DeleteFileW(path.c_str()));
    ASSERT_TRUE(::CreateHardLinkW(path.c_str(), target.c_str(), nullptr));
    WriteRunLog(L"not through the second name");
    EXPECT_EQ(ReadFileBytes(target), "[system]\r\n");
}
}  // namespace
