// The real program's switches: one it does not know ends the start before anything is fetched or
// shown, with a usage box only when a user is there to read it; /? shows the usage.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "stand-ins/TestServer.h"
#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"

namespace {
std::wstring Program() { return TestProgramFolder() + L"\\..\\BiosUpgrade.exe"; }

// A copy of the program in the folder, whose settings send every request to the server (a manifest
// of nothing, a banner that is no picture): whatever it fetches stays on this machine.
std::wstring CopyProgramServedBy(const TempFolder& folder, TestServer& server) {
    server.Serve("/update.xml", "<update/>");
    server.Serve("/banner.png", "not a picture");
    const std::wstring copy = folder.File(L"BiosUpgrade.exe");
    if (!::CopyFileW(Program().c_str(), copy.c_str(), FALSE)) return L"";
    std::string table = ReadFileBytes(TestProgramFolder() + L"\\default.xml");
    ReplaceTableEntry(table, "xml_url", TableValue(server.Url("/update.xml")));
    ReplaceTableEntry(table, "internet_image_url", TableValue(server.Url("/banner.png")));
    folder.Write(L"default.xml", table);
    return copy;
}

std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wistringstream stream(text);
    for (std::wstring line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

size_t CountStartingWith(const std::vector<std::wstring>& lines, const std::wstring& start) {
    size_t count = 0;
    for (const std::wstring& line : lines)
        if (line.compare(0, start.size(), start) == 0) ++count;
    return count;
}

// Unattended, nobody would close a box: the start ends at once with its code, and the settings'
// server hears nothing, neither for the manifest nor for the banner.
TEST(Switches, AnUnattendedStartEndsAtOnceAndFetchesNothing) {
    const struct {
        const wchar_t* arguments;
        DWORD code;
    } cases[] = {
        {L"/quiet /bogus", 1639},
        {L"-bogus 1612 /quiet /restart", 1639},
        {L"/quiet /?", 0},
        // A deployment's misspelt /quiet: refused, and no box to wait on.
        {L"--quiet", 1639},
        {L"\uFF0Fquiet /restart", 1639},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        TestServer server;
        ASSERT_TRUE(server.IsListening());
        TempFolder folder;
        const std::wstring copy = CopyProgramServedBy(folder, server);
        ASSERT_FALSE(copy.empty());

        ChildProcess program;
        // Unattended, "/?" ends without a line or a window: nothing tells its start apart.
        const bool usage = std::wstring(c.arguments).find(L"/?") != std::wstring::npos;
        ASSERT_TRUE(program.Start(copy, L"\"" + copy + L"\" " + c.arguments,
                                  usage ? FirstMark::None() : FirstMark::RunLogOrWindow()));
        bool windowSeen = false;
        WaitUntil([&] {
            windowSeen = windowSeen || !FindProcessWindows(program.Id(), L"").empty();
            return !program.Running();
        }, 30000);
        ASSERT_TRUE(program.Wait(1000)) << "the program waits";
        EXPECT_EQ(program.ExitCode(), c.code);
        EXPECT_FALSE(windowSeen) << "no box, no wizard";
        EXPECT_TRUE(server.RequestLines().empty()) << server.RequestLines().front();
    }
}

// With a user: the usage in both languages, every switch on a line of its own in each, the
// switch that was not understood named first; then the program ends without a wizard.
TEST(Switches, WithAUserTheUsageBoxShowsEverySwitch) {
    const struct {
        const wchar_t* arguments;
        const wchar_t* named;  // null: /? asked for it
        DWORD code;
    } cases[] = {
        {L"/bogus", L"/bogus", 1639},
        {L"1612 \u2013norestart", L"\u2013norestart", 1639},
        {L"/?", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        ChildProcess program;
        ASSERT_TRUE(program.Start(Program(), L"\"" + Program() + L"\" " + c.arguments, FirstMark::RunLogOrWindow()));
        const HWND box = WaitForProcessBox(program);
        ASSERT_NE(box, nullptr);
        HWND textControl = ::GetDlgItem(box, 0xFFFF);
        ASSERT_NE(textControl, nullptr) << "a message box, not the wizard";
        const std::vector<std::wstring> lines = Lines(WindowText(textControl));
        EXPECT_EQ(WindowText(box), L"BIOS Upgrade / BIOS \u5347\u7EA7");
        for (const wchar_t* name : {L"/quiet", L"/passive", L"/restart", L"/norestart", L"/log:PATH", L"/?"}) {
            SCOPED_TRACE(Narrow(name));
            EXPECT_EQ(CountStartingWith(lines, name + std::wstring(L": ")), 1u) << "English";
            EXPECT_EQ(CountStartingWith(lines, name + std::wstring(L"\uFF1A")), 1u) << "Chinese";
        }
        if (c.named != nullptr) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0], L"\"" + std::wstring(c.named) + L"\" is not a switch of this program.");
            EXPECT_EQ(lines[1], L"\u201C" + std::wstring(c.named) + L"\u201D\u4E0D\u662F\u672C\u7A0B\u5E8F\u7684\u5F00\u5173\u3002");
        } else {
            EXPECT_EQ(CountStartingWith(lines, L"\""), 0u) << "no switch is blamed";
        }
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(program.Wait(15000));
        EXPECT_EQ(program.ExitCode(), c.code);
    }
}
// The real program on a machine that is no tablet, as a deployment starts it: no window is ever
// shown, the run's log goes to the file named as well, and the code the process returns is the
// one the machine keeps for a detection rule.
TEST(Switches, AQuietRunShowsNoWindowAndLogsWhereItIsTold) {
    for (const wchar_t* form : {L"/log:", L"/log "}) {
        SCOPED_TRACE(Narrow(form));
        TestServer server;
        ASSERT_TRUE(server.IsListening());
        TempFolder folder;
        const std::wstring copy = CopyProgramServedBy(folder, server);
        ASSERT_FALSE(copy.empty());
        const std::wstring log = folder.File(L"deployment.log");

        ChildProcess program;
        ASSERT_TRUE(
            program.Start(copy, L"\"" + copy + L"\" /quiet " + form + L"\"" + log + L"\"", FirstMark::RunLogOrWindow()));
        bool windowSeen = false;
        WaitUntil([&] {
            for (HWND window : FindProcessWindows(program.Id(), L""))
                windowSeen = windowSeen || ::IsWindowVisible(window);
            return !program.Running();
        }, 60000);
        ASSERT_TRUE(program.Wait(1000)) << "the program waits";
        EXPECT_FALSE(windowSeen) << "no window at all";
        EXPECT_EQ(program.ExitCode(), 10u) << "cannot_continue: not a supported tablet";
        const std::string text = ReadFileBytes(log);
        EXPECT_NE(text.find("started: \"" + Narrow(copy) + "\" /quiet"), std::string::npos) << text;
        EXPECT_NE(text.find("exit code 10 (failed)"), std::string::npos) << text;
        DWORD kept = 0;
        EXPECT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MorvaneBiosUpgrade\\LastRun", L"ExitCode", kept));
        EXPECT_EQ(kept, program.ExitCode());
        EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MorvaneBiosUpgrade\\LastRun", L"Result"),
                  L"cannot_continue");
    }
}
}  // namespace
