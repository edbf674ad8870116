// The real program: one instance at a time, and a clear message when its settings are missing.
#include <gtest/gtest.h>

#include "platform/Holders.h"
#include "support/ChildProcess.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"

#include <prsht.h>

#include <vector>

namespace {
// What a healthy program does in a moment; only a broken one is waited for this long.
constexpr DWORD kGuardMs = 60000;

std::wstring Program() { return TestProgramFolder() + L"\\..\\BiosUpgrade.exe"; }

// Returns once the window's thread has handled what was sent to it before: a message sent now is
// handled after those (a restore, an activation from another program).
bool Settled(HWND window) {
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kGuardMs, &result) != 0;
}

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
    }, kGuardMs);
    return found;
}

// A marker name that exists but cannot be opened as the marker (here: something else holds it)
// is another copy, never none: two copies must never flash at once.
TEST(SingleInstance, ANameThatCannotBeOpenedCountsAsAnotherCopy) {
    UniqueHandle squatter(::CreateMutexW(nullptr, FALSE, L"Global\\Quorvel-cdc86389e859"));
    ASSERT_TRUE(squatter.IsValid());
    ChildProcess start;
    ASSERT_TRUE(start.Start(Program(), L"\"" + Program() + L"\" /quiet"));
    ASSERT_TRUE(start.Wait(kGuardMs));
    EXPECT_EQ(start.ExitCode(), 1618u) << "another instance runs";
}

std::wstring UnixPath(const std::wstring& path) {
    using UnixNameFn = char*(CDECL*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName != nullptr ? unixName(path.c_str()) : nullptr;
    if (name == nullptr) return L"";
    const std::wstring unixPath = Widen(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return unixPath;
}

// The program started as a user with another locale. Wine takes the user's locale from the Unix
// environment a process starts with, so it goes through env(1); its window is then told by
// being a new one of none of the known processes.
class LocaleStart {
public:
    // A program left running holds the output the test runner reads: the test would never end.
    ~LocaleStart() {
        if (m_process) ::TerminateProcess(m_process.Get(), 1);
    }
    bool Start(const wchar_t* locale, const std::wstring& program, const std::wstring& arguments) {
        wchar_t wine[MAX_PATH] = L"/usr/lib/wine/wine64";
        ::GetEnvironmentVariableW(L"WINE", wine, MAX_PATH);
        std::wstring commandLine = std::wstring(L"env LC_ALL=") + locale + L" LANG=" + locale + L" " + wine + L" \"" +
                                   UnixPath(program) + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started = {};
        if (!::CreateProcessW(L"Z:\\usr\\bin\\env", &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &started))
            return false;
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        return true;
    }
    // The first message box of a process other than these; its process is kept to wait for.
    HWND WaitForBox(const std::vector<DWORD>& known) {
        BoxSearch search{&known, nullptr};
        WaitUntil([&] {
            ::EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        }, kGuardMs);
        if (search.found != nullptr) {
            DWORD id = 0;
            ::GetWindowThreadProcessId(search.found, &id);
            m_process.Reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id));
        }
        return search.found;
    }
    bool Wait(DWORD milliseconds) const {
        return m_process && ::WaitForSingleObject(m_process.Get(), milliseconds) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const {
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(m_process.Get(), &code);
        return code;
    }

private:
    struct BoxSearch {
        const std::vector<DWORD>* known;
        HWND found;
    };
    static BOOL CALLBACK FindBox(HWND hwnd, LPARAM context) {
        auto& search = *reinterpret_cast<BoxSearch*>(context);
        DWORD id = 0;
        ::GetWindowThreadProcessId(hwnd, &id);
        for (DWORD known : *search.known)
            if (known == id) return TRUE;
        if (!::IsWindowVisible(hwnd) || ::GetDlgItem(hwnd, 0xFFFF) == nullptr) return TRUE;
        search.found = hwnd;
        return FALSE;
    }

    UniqueHandle m_process;
};

// A window of this test's own that takes the foreground, as another program the user turned to.
class OtherProgramWindow {
public:
    OtherProgramWindow() {
        m_hwnd = ::CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 500, 200,
                                   100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    }
    ~OtherProgramWindow() {
        if (m_hwnd != nullptr) ::DestroyWindow(m_hwnd);
    }
    // Asked again until it holds: the display's own word of an activation in another program may
    // still be on its way and take the foreground back once.
    bool TakeTheForeground() const {
        return WaitUntil([&] {
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
            if (::GetForegroundWindow() == m_hwnd) return true;
            ::SetForegroundWindow(m_hwnd);
            return false;
        }, kGuardMs);
    }

private:
    HWND m_hwnd = nullptr;
};

// A second start while the wizard is open: a box in the language of the table the user would get,
// with the program's title as caption, and after OK the first wizard in front again, restored
// when it was minimised. The first one goes on undisturbed.
TEST(SingleInstance, SecondStartSaysSoAndBringsTheWizardToTheFront) {
    enum class Table { kShipped, kWithoutTheEntry, kNone };
    const wchar_t* const english = L"The BIOS upgrade wizard is already running. Click OK to return to it.";
    const wchar_t* const chinese = L"BIOS \u5347\u7EA7\u5411\u5BFC\u5DF2\u5728\u8FD0\u884C\u3002"
                                   L"\u8BF7\u5355\u51FB\u201C\u786E\u5B9A\u201D\u8FD4\u56DE\u8BE5\u5411\u5BFC\u3002";
    const struct {
        const char* what;
        const wchar_t* locale;  // null: the tests' own (English)
        Table table;
        bool minimised;
        std::wstring text;
        std::wstring caption;
    } cases[] = {
        {"English", nullptr, Table::kShipped, false, english, L"BIOS Upgrade Tool -- V1.0"},
        {"Chinese, the wizard minimised", L"zh_CN.UTF-8", Table::kShipped, true, chinese,
         L"BIOS \u5347\u7EA7\u5DE5\u5177 --V1.0"},
        {"an older table: the built-in text of its language", L"zh_CN.UTF-8", Table::kWithoutTheEntry, false, chinese,
         L"BIOS \u5347\u7EA7\u5DE5\u5177 --V1.0"},
        {"no table to read: both languages", nullptr, Table::kNone, true, std::wstring(english) + L"\n\n" + chinese,
         L"BIOS Upgrade / BIOS \u5347\u7EA7"},
    };
    ChildProcess first;
    ASSERT_TRUE(first.Start(Program(), L"\"" + Program() + L"\""));
    HWND wizard = WaitForWindow(first);
    ASSERT_NE(wizard, nullptr) << "the first instance shows its wizard";
    ASSERT_TRUE(Settled(wizard)) << "the wizard answers";
    OtherProgramWindow other;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The user turned to another program (and perhaps minimised the wizard first).
        ASSERT_TRUE(other.TakeTheForeground());
        if (c.minimised) {
            ::ShowWindow(wizard, SW_MINIMIZE);
            ASSERT_TRUE(::IsIconic(wizard));
        }
        ASSERT_NE(::GetForegroundWindow(), wizard) << "the wizard starts behind another window";

        // A copy elsewhere is a second copy as well: the marker is the machine's.
        TempFolder folder;
        std::wstring program = Program();
        if (c.table != Table::kShipped) {
            program = folder.File(L"BiosUpgrade.exe");
            ASSERT_TRUE(::CopyFileW(Program().c_str(), program.c_str(), FALSE));
        }
        if (c.table == Table::kWithoutTheEntry) {
            std::string table = ReadFileBytes(TestProgramFolder() + L"\\zh.xml");
            const std::string entry = "name=\"already_running\"";
            ASSERT_NE(table.find(entry), std::string::npos);
            table.replace(table.find(entry), entry.size(), "name=\"something_else\"");
            folder.Write(L"zh.xml", table);
        }
        LocaleStart second;
        ASSERT_TRUE(second.Start(c.locale != nullptr ? c.locale : L"en_US.UTF-8", program, L"1612"));
        HWND box = second.WaitForBox({first.Id(), ::GetCurrentProcessId()});
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(MessageBoxText(box), c.text);
        EXPECT_EQ(WindowText(box), c.caption);
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(second.Wait(kGuardMs));
        EXPECT_EQ(second.ExitCode(), 1618u) << "with a user too: try again later";

        // The second start asked the wizard to come forward before it ended.
        ASSERT_TRUE(Settled(wizard));
        EXPECT_TRUE(WaitUntil([&] { return ::GetForegroundWindow() == wizard; }, kGuardMs)) << "in front";
        EXPECT_FALSE(::IsIconic(wizard)) << "restored";
        EXPECT_TRUE(first.Running());
    }

    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_TRUE(first.Wait(kGuardMs));

    // Once it has ended, a new start is the only instance again.
    ChildProcess third;
    ASSERT_TRUE(third.Start(Program(), L"\"" + Program() + L"\""));
    HWND again = WaitForWindow(third);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(::GetDlgItem(again, 0xFFFF), nullptr) << "a wizard, not the message";
    ::PostMessageW(again, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_TRUE(third.Wait(kGuardMs));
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
    ASSERT_TRUE(program.Wait(kGuardMs));
    EXPECT_EQ(program.ExitCode(), 31u) << "with a user, the same code as unattended";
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
        ASSERT_TRUE(program.Wait(kGuardMs));
        EXPECT_EQ(program.ExitCode(), 33u) << "with a user, the same code as unattended";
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
        ASSERT_TRUE(program.Wait(kGuardMs)) << "the program waits";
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
    EXPECT_TRUE(second.Wait(kGuardMs)) << "the second instance waits";
    EXPECT_EQ(second.ExitCode(), 1618u);
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_TRUE(first.Wait(kGuardMs));
    EXPECT_EQ(first.ExitCode(), 1602u) << "the user's cancel, as Windows Installer counts it";
}
}  // namespace
