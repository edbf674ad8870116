// The real program: one instance at a time, and a clear message when its settings are missing.
#include <gtest/gtest.h>

#include "platform/Holders.h"
#include "wizard/startup/InstanceMarker.h"
#include "support/ChildProcess.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/UserPlanted.h"

#include <prsht.h>
#include <sddl.h>

#include <functional>
#include <memory>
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

// What a user may make at the name the earlier versions took as their mark proves nothing: the
// program runs. Only a mark an administrator made (a running earlier version) stops it.
TEST(SingleInstance, OnlyAnAdministratorsMarkAtTheOldNameCountsAsAnotherCopy) {
    const struct {
        const char* what;
        bool mutex;
        const wchar_t* security;  // null: the maker's default, a user's own
        bool runs;
    } cases[] = {
        {"a mutex at the name", true, nullptr, true},
        {"an event of the user's", false, nullptr, true},
        {"an event anyone may change", false, L"D:(A;;GA;;;WD)", true},
        {"an earlier version's mark, owned by Administrators", false, L"O:BAD:(A;;GA;;;BA)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueLocal descriptor;
        if (c.security != nullptr) {
            ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                c.security, SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put()), nullptr));
        }
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.Get(), FALSE};
        UniqueHandle squatter(c.mutex ? ::CreateMutexW(&attributes, FALSE, L"Global\\Quorvel-cdc86389e859")
                                      : ::CreateEventW(&attributes, TRUE, FALSE, L"Global\\Quorvel-cdc86389e859"));
        ASSERT_TRUE(squatter.IsValid());
        ChildProcess start;
        ASSERT_TRUE(start.Start(Program(), L"\"" + Program() + L"\"", FirstMark::RunLogOrWindow()));
        if (c.runs) {
            HWND wizard = WaitForWindow(start);
            ASSERT_NE(wizard, nullptr);
            EXPECT_EQ(::GetDlgItem(wizard, 0xFFFF), nullptr) << "the wizard, not the already-running box";
            ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
            EXPECT_TRUE(start.Wait(kGuardMs));
        } else {
            HWND box = WaitForWindow(start);
            ASSERT_NE(box, nullptr);
            EXPECT_NE(MessageBoxText(box).find(L"already running"), std::wstring::npos) << Narrow(MessageBoxText(box));
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            ASSERT_TRUE(start.Wait(kGuardMs));
            EXPECT_EQ(start.ExitCode(), 1618u);
        }
    }
}

// The machine's lock: one holder at a time, taken over after a power cut, given up with its
// holder, and what a second start reads to find the running copy.
TEST(InstanceLock, OneHolderAtATime) {
    enum There { kNothing, kLeftByAPowerCut, kHeld, kAFolder };
    const struct {
        const char* what;
        There there;
        bool held;
        DWORD runningCopy;
    } cases[] = {
        {"nothing there", kNothing, true, 0},
        {"a lock left by a power cut", kLeftByAPowerCut, true, 0},
        {"held by a running copy", kHeld, false, ::GetCurrentProcessId()},
        {"a folder at its name", kAFolder, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring lock = folder.File(L"MorvaneBiosUpgrade.lock");
        std::unique_ptr<InstanceMarker> first;
        if (c.there == kLeftByAPowerCut) folder.Write(L"MorvaneBiosUpgrade.lock", "4242424242 and more");
        if (c.there == kAFolder) {
            ASSERT_TRUE(::CreateDirectoryW(lock.c_str(), nullptr));
        }
        if (c.there == kHeld) {
            first = std::make_unique<InstanceMarker>(folder.Path());
            ASSERT_TRUE(first->Held());
        }
        {
            const InstanceMarker marker(folder.Path());
            EXPECT_EQ(marker.Held(), c.held);
            EXPECT_EQ(marker.RunningCopy(), c.runningCopy);
            if (c.held) {
                const InstanceMarker second(folder.Path());
                EXPECT_FALSE(second.Held());
                EXPECT_EQ(second.RunningCopy(), ::GetCurrentProcessId()) << "a second start finds this process";
            }
        }
        if (c.there == kHeld) {
            EXPECT_TRUE(FileExists(lock)) << "the running copy keeps its lock";
            first.reset();
        }
        if (c.there != kAFolder) {
            EXPECT_FALSE(FileExists(lock)) << "the lock goes with its holder";
        }
        const InstanceMarker next(folder.Path());
        EXPECT_EQ(next.Held(), c.there != kAFolder) << "the next start";
    }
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
        // A second start writes its line before it shows its box.
        return m_shell.Start(std::wstring(L"env LC_ALL=") + locale + L" LANG=" + locale + L" " + wine + L" '" +
                                 UnixPath(program) + L"' " + arguments,
                             FirstMark::RunLogOrWindow());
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

    ShellRun m_shell;
    UniqueHandle m_process;
};

// A window of this test's own that takes the foreground, as another program the user turned to.
class OtherProgramWindow {
public:
    OtherProgramWindow() {
        m_hwnd = ::CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 500, 200,
                                   100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        // Any program can give its window the wizard's mark: it is never taken for the wizard.
        if (m_hwnd != nullptr) ::SetPropW(m_hwnd, L"Quorvel-cdc86389e859.Wizard", reinterpret_cast<HANDLE>(1));
    }
    ~OtherProgramWindow() {
        if (m_hwnd != nullptr) ::RemovePropW(m_hwnd, L"Quorvel-cdc86389e859.Wizard");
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
    ASSERT_TRUE(first.Start(Program(), L"\"" + Program() + L"\"", FirstMark::RunLogOrWindow()));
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
    ASSERT_TRUE(third.Start(Program(), L"\"" + Program() + L"\"", FirstMark::RunLogOrWindow()));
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
    ASSERT_TRUE(program.Start(copy, L"\"" + copy + L"\"", FirstMark::RunLogOrWindow()));
    HWND box = WaitForWindow(program);
    ASSERT_NE(box, nullptr);
    const std::wstring text = MessageBoxText(box);
    EXPECT_NE(text.find(folder.File(L"default.xml")), std::wstring::npos) << Narrow(text);
    EXPECT_NE(text.find(L"\u8BBE\u7F6E\u6587\u4EF6"), std::wstring::npos) << "also in Chinese";
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(program.Wait(kGuardMs));
    EXPECT_EQ(program.ExitCode(), 31u) << "with a user, the same code as unattended";
}
// A download folder that is not one of the program's own (it is deleted whole at the end), or one
// on a way that others may change, stops the program before it writes a file: the user is told
// which setting, and nothing is touched. (Wine shows a folder everyone may change by its Unix mode;
// the owners and access lists only Windows has are told apart by the rule's own test.)
TEST(UnusableSettings, ADownloadFolderThatIsNotOurOwnStopsTheProgram) {
    const auto fixed = [](const char* value) { return [value](const TempFolder&) { return std::string(value); }; };
    const struct {
        const char* what;
        std::function<std::string(const TempFolder&)> value;
    } cases[] = {
        {"empty", fixed("\"\"")},
        {"a drive root", fixed("\"C:\\\\\"")},
        {"the Windows folder", fixed("\"C:\\\\windows\"")},
        {"one level deep", fixed("\"C:\\\\Temp\"")},
        {"its parent open to everyone",
         [](const TempFolder& folder) {
             const std::wstring open = folder.File(L"open");
             EXPECT_TRUE(::CreateDirectoryW(open.c_str(), nullptr) && OpenToEveryone(open));
             return TableValue(open + L"\\download");
         }},
        {"its parent missing", [](const TempFolder& folder) { return TableValue(folder.File(L"missing\\download")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring copy = folder.File(L"BiosUpgrade.exe");
        ASSERT_TRUE(::CopyFileW(Program().c_str(), copy.c_str(), FALSE));
        std::string table = ReadFileBytes(TestProgramFolder() + L"\\default.xml");
        TempFolder away;  // beside the program, a folder open to everyone would stop it for that
        ReplaceTableEntry(table, "local_dir", c.value(away));
        folder.Write(L"default.xml", table);
        ChildProcess program;
        ASSERT_TRUE(program.Start(copy, L"\"" + copy + L"\"", FirstMark::RunLogOrWindow()));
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
        ASSERT_TRUE(program.Start(copy, L"\"" + copy + L"\" /quiet", FirstMark::RunLogOrWindow()));
        ASSERT_TRUE(program.Wait(kGuardMs)) << "the program waits";
        EXPECT_EQ(program.ExitCode(), c.code);
    }
}

TEST(QuietStart, ASecondInstanceEndsWithItsCode) {
    ChildProcess first;
    ASSERT_TRUE(first.Start(Program(), L"\"" + Program() + L"\"", FirstMark::RunLogOrWindow()));
    HWND wizard = WaitForWindow(first);
    ASSERT_NE(wizard, nullptr);
    ChildProcess second;
    ASSERT_TRUE(second.Start(Program(), L"\"" + Program() + L"\" /quiet", FirstMark::RunLogOrWindow()));
    EXPECT_TRUE(second.Wait(kGuardMs)) << "the second instance waits";
    EXPECT_EQ(second.ExitCode(), 1618u);
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_TRUE(first.Wait(kGuardMs));
    EXPECT_EQ(first.ExitCode(), 1602u) << "the user's cancel, as Windows Installer counts it";
}
}  // namespace
