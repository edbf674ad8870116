// The real program: one instance at a time, and a clear message when its settings are missing.
#include <gtest/gtest.h>

#include "platform/Holders.h"
#include "support/ChildProcess.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"

#include <prsht.h>

namespace {
std::wstring Program() { return TestProgramFolder() + L"\\..\\BiosUpgrade.exe"; }

// The text of a message box: its static text control.
std::wstring MessageBoxText(HWND box) {
    HWND text = ::GetDlgItem(box, 0xFFFF);
    return text ? WindowText(text) : std::wstring();
}

HWND WaitForWindow(const ChildProcess& process) {
    HWND found = nullptr;
    WaitUntil([&] {
        auto windows = FindProcessWindows(process.Id(), L"#32770");
        found = windows.empty() ? nullptr : windows.front();
        return found != nullptr;
    }, 30000);
    return found;
}

// A marker name that exists but cannot be opened as the marker (here: something else holds it)
// is another copy, never none: two copies must never flash at once.
TEST(SingleInstance, ANameThatCannotBeOpenedCountsAsAnotherCopy) {
    UniqueHandle squatter(::CreateMutexW(nullptr, FALSE, L"Global\\Quorvel-cdc86389e859"));
    ASSERT_TRUE(squatter.IsValid());
    ChildProcess start;
    ASSERT_TRUE(start.Start(Program(), L"\"" + Program() + L"\" /quiet"));
    ASSERT_TRUE(start.Wait(30000));
    EXPECT_EQ(start.ExitCode(), 1618u) << "another instance runs";
}

TEST(SingleInstance, SecondStartShowsTheMessageAndEnds) {
    ChildProcess first;
    ASSERT_TRUE(first.Start(Program(), L"\"" + Program() + L"\""));
    HWND wizard = WaitForWindow(first);
    ASSERT_NE(wizard, nullptr) << "the first instance shows its wizard";

    ChildProcess second;
    ASSERT_TRUE(second.Start(Program(), L"\"" + Program() + L"\" 1612"));
    HWND box = WaitForWindow(second);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), L"\u66F4\u65B0\u7A0B\u5E8F\u5DF2\u5728\u8FD0\u884C\u4E86\uFF01");
    EXPECT_EQ(WindowText(box), L"");
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(second.Wait(15000));
    EXPECT_EQ(second.ExitCode(), 0u);

    // The first one goes on undisturbed.
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(::IsWindow(wizard));
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_TRUE(first.Wait(15000));

    // Once it has ended, a new start is the only instance again.
    ChildProcess third;
    ASSERT_TRUE(third.Start(Program(), L"\"" + Program() + L"\""));
    HWND again = WaitForWindow(third);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(::GetDlgItem(again, 0xFFFF), nullptr) << "a wizard, not the message";
    ::PostMessageW(again, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_TRUE(third.Wait(15000));
}

TEST(MissingSettings, TheUserIsToldWhichFileAndTheProgramEnds) {
    TempFolder folder;
    const std::wstring copy = folder.File(L"BiosUpgrade.exe");
    ASSERT_TRUE(::CopyFileW(Program().c_str(), copy.c_str(), FALSE));
    ChildProcess program;
    ASSERT_TRUE(program.Start(copy, L"\"" + copy + L"\""));
    HWND box = WaitForWindow(program);
    ASSERT_NE(box, nullptr);
    const std::wstring text = MessageBoxText(box);
    EXPECT_NE(text.find(folder.File(L"default.xml")), std::wstring::npos) << Narrow(text);
    EXPECT_NE(text.find(L"\u8BBE\u7F6E\u6587\u4EF6"), std::wstring::npos) << "also in Chinese";
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(program.Wait(15000));
    EXPECT_EQ(program.ExitCode(), 0u);
}
// A download folder that is not one of the program's own (it is deleted whole at the end) stops
// the program before it writes a file: the user is told which setting, and nothing is touched.
TEST(UnusableSettings, ADownloadFolderThatIsNotOurOwnStopsTheProgram) {
    const struct {
        const char* what;
        std::string value;
    } cases[] = {
        {"empty", "\"\""},
        {"a drive root", "\"C:\\\\\""},
        {"the Windows folder", "\"C:\\\\windows\""},
        {"one level deep", "\"C:\\\\Temp\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring copy = folder.File(L"BiosUpgrade.exe");
        ASSERT_TRUE(::CopyFileW(Program().c_str(), copy.c_str(), FALSE));
        std::string table = ReadFileBytes(TestProgramFolder() + L"\\default.xml");
        ReplaceTableEntry(table, "local_dir", c.value);
        folder.Write(L"default.xml", table);
        ChildProcess program;
        ASSERT_TRUE(program.Start(copy, L"\"" + copy + L"\""));
        HWND box = WaitForWindow(program);
        ASSERT_NE(box, nullptr);
        const std::wstring text = MessageBoxText(box);
        EXPECT_NE(text.find(L"\"local_dir\""), std::wstring::npos) << Narrow(text);
        EXPECT_NE(text.find(L"\u8BBE\u7F6E\u6587\u4EF6"), std::wstring::npos) << "also in Chinese";
        EXPECT_EQ(::GetDlgItem(box, IDYES), nullptr);
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(program.Wait(15000));
        EXPECT_EQ(program.ExitCode(), 0u);
    }
}

// Unattended, a start that cannot run shows no box, which nobody would close: the process ends at
// once with the start-up failure's exit code, and the run log says why.
TEST(QuietStart, EndsWithItsCodeInsteadOfABox) {
    const struct {
        const char* what;
        const char* localDir;  // null: no settings file at all
        DWORD code;
    } cases[] = {
        {"the settings file is missing", nullptr, 31},
        {"the download folder is not the program's own", "\"C:\\\\windows\"", 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring copy = folder.File(L"BiosUpgrade.exe");
        ASSERT_TRUE(::CopyFileW(Program().c_str(), copy.c_str(), FALSE));
        if (c.localDir != nullptr) {
            std::string table = ReadFileBytes(TestProgramFolder() + L"\\default.xml");
            ReplaceTableEntry(table, "local_dir", c.localDir);
            folder.Write(L"default.xml", table);
        }
        ChildProcess program;
        ASSERT_TRUE(program.Start(copy, L"\"" + copy + L"\" /quiet"));
        ASSERT_TRUE(program.Wait(30000)) << "the program waits";
        EXPECT_EQ(program.ExitCode(), c.code);
    }
}

TEST(QuietStart, ASecondInstanceEndsWithItsCode) {
    ChildProcess first;
    ASSERT_TRUE(first.Start(Program(), L"\"" + Program() + L"\""));
    HWND wizard = WaitForWindow(first);
    ASSERT_NE(wizard, nullptr);
    ChildProcess second;
    ASSERT_TRUE(second.Start(Program(), L"\"" + Program() + L"\" /quiet"));
    EXPECT_TRUE(second.Wait(30000)) << "the second instance waits";
    EXPECT_EQ(second.ExitCode(), 1618u);
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_TRUE(first.Wait(15000));
}
}  // namespace
