// The update page in a real window with the stand-in firmware tools acting on a simulated tablet:
// the key saved, the verified image written, the continuation recorded, the restart asked for, and
// after the restart the key put back. Runs through tests/support/with-power-supply.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "domain/files/ProgramFolder.h"
#include "domain/flashing/ToolOutput.h"
#include "domain/records/Continuation.h"
#include "domain/records/RunMode.h"
#include "domain/records/UpdateRecord.h"
#include "domain/retrieval/ImageVerification.h"
#include "domain/strings/FormatTemplate.h"
#include "platform/SystemFacts.h"
#include "resources/resource.h"
#include "support/ChildProcess.h"
#include "support/FlashStand.h"
#include "support/RegistrySandbox.h"
#include "support/StandInTablet.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/UpdateStand.h"
#include "support/WizardDriver.h"
#include "wizard/flashing/FlashProgress.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/Messages.h"
#include "wizard/sheet/UpdateRun.h"
#include "wizard/startup/BiosUpgradeApp.h"

namespace {
constexpr int kFinishButton = 12325;

TEST(UpdateFlow, ANormalRunWritesTheVerifiedImageAndAsksToRestart) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    std::wstring output;
    std::wstring question;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        EXPECT_FALSE(view.SheetButtonEnabled(IDCANCEL));
        EXPECT_EQ(view.ControlText(sheet.m_updatePage, IDC_UPGRADING), Text(sheet, L"upgrading"));
        EXPECT_TRUE(WaitUntil([&] { return view.Title() == Text(sheet, L"upgrade"); }, 3000));
        HWND box = WaitForQuestion(view);
        ASSERT_NE(box, nullptr) << "no restart question";
        question = WindowText(::GetDlgItem(box, 0xFFFF));
        output = view.ControlText(sheet.m_updatePage, IDC_TOOL_OUTPUT);
        EXPECT_EQ(view.ProgressPosition(sheet.m_updatePage, IDC_UPDATE_PROGRESS), 66);
        Answer(box, IDYES);
        ASSERT_TRUE(WaitUntil([&] { return machine.m_restarts.load() == 1; }));
        // Once the question's handler has returned, the wizard stays for the restart.
        view.Send(view.Sheet(), WM_NULL, 0, 0);
        EXPECT_TRUE(::IsWindowVisible(view.Sheet()));
        EXPECT_FALSE(view.SheetButtonEnabled(IDCANCEL));
        EXPECT_EQ(view.ActivePage(), &sheet.m_updatePage) << "no page change follows the question";
    });
    EXPECT_EQ(question, Text(sheet, L"query_system_reboot"));
    EXPECT_NE(output.find(L"FPT Operation Passed\r\n"), std::wstring::npos) << Narrow(output);
    EXPECT_EQ(sheet.Run().stage, Stage::kImageWritten);

    // The key as the firmware held it, and the firmware now the verified image.
    EXPECT_EQ(ReadFileBytes(machine.KeyFile()), MsdmTable(kProductKey));
    EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(machine.m_stand.m_image));
    EXPECT_EQ(machine.m_tablet.Read("oa3tool.args"), "oa3tool.exe /validate");
    EXPECT_EQ(ReadFileBytes(sheet.Run().settings.romPath), machine.m_stand.m_image);

    // The continuation for the run after the restart, and the new firmware's identity.
    EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kWritten));
    EXPECT_EQ(machine.RecordValue(L"KeyFile"), L"oa3.bin");
    EXPECT_EQ(machine.RecordValue(L"TargetVersion"), L"1.10");
    EXPECT_EQ(machine.RecordValue(L"TargetDate"), L"09/01/2025");
    std::wstring program;
    ASSERT_TRUE(FullProgramPath(program));
    bool present = false;
    EXPECT_EQ(machine.RunOnce(&present), L"\"" + program + L"\" 1612");
    EXPECT_TRUE(present);
    EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, ProfileKey(ThisProgramName(), L"BiosUpgrade"), L"BiosReleaseDate"),
              L"09/01/2025");
    EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, ProfileKey(ThisProgramName(), L"BiosUpgrade"), L"BiosVersion"), L"1.10");

    EXPECT_EQ(machine.m_restarts.load(), 1);
    EXPECT_EQ(machine.m_restartFlags.load(), static_cast<UINT>(EWX_REBOOT));
    EXPECT_EQ(machine.m_restartReason.load(), kPlannedFirmwareUpdate);
    EXPECT_TRUE(sheet.Run().restartRequested);
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A flash tool that prints as real ones do: the box shows its percentage as it is redrawn, in the
// middle of the write, its lines ended by LF alone, its words in the console's code page, and its
// last line without an ending once it has ended; the log gets the same lines and the exit code.
TEST(UpdateFlow, TheFlashPageShowsTheToolAsAConsoleWould) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    machine.m_tablet.Write(
        {{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}, {"mode", "console=gate"}});
    const UniqueHandle atTheGate = machine.m_tablet.Signal("gate");
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    std::wstring midWrite;
    std::wstring ended;
    std::vector<int> bars;  // the bar's positions as seen, in order
    RunWizard(sheet, [&](WizardView& view) {
        const auto lookAtTheBar = [&] {
            bars.push_back(view.ProgressPosition(sheet.m_updatePage, IDC_UPDATE_PROGRESS));
            return bars.back();
        };
        ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        WaitUntil([&] { return lookAtTheBar() > 0 && ::WaitForSingleObject(atTheGate.Get(), 0) == WAIT_OBJECT_0; },
                  60000);
        ASSERT_EQ(::WaitForSingleObject(atTheGate.Get(), 0), WAIT_OBJECT_0);
        // The tool holds at 40 % with nothing after it: what it printed reaches the box, and the
        // bar stands at 40 % of the flash's range.
        EXPECT_TRUE(WaitUntil([&] {
            midWrite = view.ControlText(sheet.m_updatePage, IDC_TOOL_OUTPUT);
            return EndsWith(midWrite, L"Writing  40%") && lookAtTheBar() == FlashBarPosition(BarPhase::kFlash, 40);
        }, 30000)) << Narrow(midWrite) << " at " << bars.back();
        TempFolderWriteTo(machine.m_tools, L"gate", "");
        HWND box = nullptr;
        WaitUntil([&] {
            lookAtTheBar();
            return (box = WaitForQuestion(view, 0)) != nullptr;
        }, 30000);
        ASSERT_NE(box, nullptr) << "no restart question";
        ended = view.ControlText(sheet.m_updatePage, IDC_TOOL_OUTPUT);
        EXPECT_EQ(lookAtTheBar(), FlashBarPosition(BarPhase::kFlash, 100));
        Answer(box, IDNO);
        EXPECT_TRUE(view.WaitClosed());
    });
    const std::string rule(40, '\xC4');
    const std::string word = "Gr\x94\xE1" "e des Abbilds: 8192 KB";
    const std::wstring console = DecodeToolText(rule.data(), rule.size(), ::GetOEMCP()) + L"\r\n" +
                                 DecodeToolText(word.data(), word.size(), ::GetOEMCP()) + L"\r\n";
    EXPECT_NE(midWrite.find(console + L"Writing  40%"), std::wstring::npos) << Narrow(midWrite);
    EXPECT_EQ(midWrite.find(L"Writing  30%"), std::wstring::npos) << "redrawn over";
    EXPECT_TRUE(EndsWith(ended, console + L"Writing 100%\r\nVerifying... done\r\nFPT Operation Passed\r\n"
                                          L"Press any key to continue...\r\n"))
        << Narrow(ended);
    const std::string log = machine.Log();
    EXPECT_NE(log.find("    Writing 100%\r\n    Verifying... done\r\n    FPT Operation Passed\r\n"
                       "    Press any key to continue...\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The flash tool ended with exit code 0"), std::string::npos) << log;
    EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(machine.m_stand.m_image));
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end())) << "the bar went back";
}

// A tool that prints no percentage: while it runs the bar is a marquee and the time it has been
// working shows; once it has ended the bar stands at the flash's end.
TEST(UpdateFlow, AFlashWithoutAPercentageShowsThatTheToolIsAlive) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    machine.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}, {"mode", "gate"}});
    const UniqueHandle atTheGate = machine.m_tablet.Signal("gate");
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    bool marquee = false;
    std::wstring elapsed;
    bool marqueeAfter = true;
    int barAfter = 0;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        ASSERT_EQ(::WaitForSingleObject(atTheGate.Get(), 60000), WAIT_OBJECT_0);
        const HWND bar = sheet.m_updatePage.GetDlgItem(IDC_UPDATE_PROGRESS);
        marquee = WaitUntil([&] { return (::GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0; }, 30000);
        elapsed = view.ControlText(sheet.m_updatePage, IDC_FLASH_ELAPSED);
        TempFolderWriteTo(machine.m_tools, L"gate", "");
        HWND box = WaitForQuestion(view);
        ASSERT_NE(box, nullptr) << "no restart question";
        marqueeAfter = (::GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0;
        barAfter = view.ProgressPosition(sheet.m_updatePage, IDC_UPDATE_PROGRESS);
        Answer(box, IDNO);
        EXPECT_TRUE(view.WaitClosed());
    });
    EXPECT_TRUE(marquee);
    const std::wstring pattern = Text(sheet, L"flash_elapsed");
    EXPECT_EQ(elapsed.substr(0, pattern.find(L"%s")), pattern.substr(0, pattern.find(L"%s"))) << Narrow(elapsed);
    EXPECT_NE(elapsed.find(L":"), std::wstring::npos) << Narrow(elapsed);
    EXPECT_FALSE(marqueeAfter);
    EXPECT_EQ(barAfter, FlashBarPosition(BarPhase::kFlash, 100));
}

TEST(UpdateFlow, DecliningTheRestartEndsTheProgramAndKeepsTheRecord) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        HWND box = WaitForQuestion(view);
        ASSERT_NE(box, nullptr);
        Answer(box, IDNO);
        EXPECT_TRUE(view.WaitClosed()) << "the wizard stays after the restart was declined";
    });
    EXPECT_EQ(sheet.Run().stage, Stage::kImageWritten);
    EXPECT_FALSE(sheet.Run().restartRequested);
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kLastRunKey, L"Result"), L"restart_pending");
    EXPECT_EQ(machine.m_restarts.load(), 0);
    EXPECT_EQ(machine.RecordValue(L"KeyFile"), L"oa3.bin");
    bool present = false;
    machine.RunOnce(&present);
    EXPECT_TRUE(present);
}

// Every failure of a normal run ends on the finish page with its text, before or instead of a
// write, and leaves the verified image, the firmware and the continuation record as they were.
// Support reads in the log why a step failed, with the system's own code.
TEST(UpdateFlow, AFailedStepEndsOnTheFinishPageWithItsText) {
    const struct {
        const char* what;
        std::function<void(FlashStand&)> arrange;
        const wchar_t* text;
        bool flashRuns;
        bool recorded;  // the record was written before the flash tool started, and stays
        bool written = false;  // the tool wrote the image but did not say so as the wizard expects
        const char* logged = "";  // in the run log
    } cases[] = {
        {"the firmware holds no key", [](FlashStand& m) { m.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", ""}}); },
         L"bios_no_key", false, false},
        {"the activation tool is missing",
         [](FlashStand& m) { ::DeleteFileW((m.m_tools + L"\\oa3tool.exe").c_str()); }, L"bios_no_key", false, false},
        {"the key file cannot be written",
         [](FlashStand& m) { ::CreateDirectoryW(m.KeyFile().c_str(), nullptr); }, L"obtain_key_error", false, false},
        {"the flash tool fails",
         [](FlashStand& m) {
             m.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))},
                               {"mode", "flashfail"}});
         },
         L"upgrade_error", true, true},
        {"the marker in other letter case",
         [](FlashStand& m) {
             m.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))},
                               {"mode", "markercase"}});
         },
         L"upgrade_error", true, true, true},
        {"the flash tool says it passed, then reports an error",
         [](FlashStand& m) {
             m.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))},
                               {"mode", "twothings"}});
         },
         L"upgrade_error", true, true, false, "The flash tool reported an error after its success line"},
        // Nothing was started, so nothing can have been written: the record goes again.
        {"the flash tool is missing", [](FlashStand& m) { ::DeleteFileW((m.m_tools + L"\\fptw.exe").c_str()); },
         L"upgrade_error", false, false, false, "CreateProcessW failed: 2 ("},
        // Without the way back to the key nothing is flashed.
        {"the update record cannot be written", [](FlashStand&) { MakeTheUpdateRecordUnwritable(); }, L"upgrade_error",
         false, false, false, "The update record could not be written (RegCreateKeyExW failed: 1021 ("},
        // Nor without the mark that tells the flash's boot from the next.
        {"the boot cannot be marked", [](FlashStand&) { MakeTheBootMarkUnwritable(); }, L"upgrade_error", false, false,
         false, "The boot could not be marked (RegDeleteKeyExW failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        c.arrange(machine);
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        std::wstring shown;
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
            view.PressNext();
            // A step that fails at once passes the update page quicker than a look can catch.
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
            shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
            EXPECT_FALSE(view.ControlVisible(sheet.m_finishPage, IDC_RESTART_NOW));
            EXPECT_TRUE(view.WaitForFocusOn(kFinishButton)) << "reached from the update page";
        });
        EXPECT_TRUE(sheet.m_updatePage.WasCreated()) << "the update page was reached";
        EXPECT_EQ(shown, Text(sheet, c.text));
        EXPECT_EQ(sheet.Run().stage, Stage::kFailed);
        EXPECT_EQ(machine.m_tablet.Read("fptw.args").empty(), !c.flashRuns);
        EXPECT_EQ(machine.m_tablet.Read("firmware"), c.written ? Md5Of(machine.m_stand.m_image) : kOldFirmware);
        EXPECT_EQ(ReadFileBytes(sheet.Run().settings.romPath), machine.m_stand.m_image);
        bool present = true;
        machine.RunOnce(&present);
        EXPECT_EQ(present, c.recorded) << machine.Log();
        EXPECT_EQ(machine.RecordPhase(), c.recorded ? static_cast<DWORD>(UpdatePhase::kFlashing) : 0u);
        EXPECT_EQ(machine.m_restarts.load(), 0);
        EXPECT_NE(machine.Log().find(c.logged), std::string::npos) << machine.Log();
    }
}

// A flash that fails explains itself: the error icon, the outcome's text, the tool's last words
// and its code, and what to do next; its output stays on the update page until the finish page
// comes, and the log has the exit code.
TEST(UpdateFlow, AFailedFlashsFinishPageSaysWhatTheToolSaidAndWhatToDo) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    machine.m_tablet.Write(
        {{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}, {"mode", "console=fail"}});
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    std::wstring result;
    std::wstring detail;
    bool icon = false;
    std::wstring output;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 60000));
        result = view.ControlText(sheet.m_finishPage, IDC_RESULT);
        detail = view.ControlText(sheet.m_finishPage, IDC_RESULT_DETAIL);
        icon = view.ControlVisible(sheet.m_finishPage, IDC_RESULT_ICON);
        output = view.ControlText(sheet.m_updatePage, IDC_TOOL_OUTPUT);
        EXPECT_TRUE(view.WaitForFocusOn(kFinishButton));
    });
    EXPECT_EQ(result, Text(sheet, L"upgrade_error"));
    EXPECT_EQ(detail, FormatTemplate(Text(sheet, L"tool_failed"),
                                     {L"Error 280: the flash part did not accept the write.", L"1"}) +
                          L"\r\n\r\n" + Text(sheet, L"next_retry"));
    EXPECT_TRUE(icon);
    EXPECT_NE(output.find(L"Writing  70%\r\nError 280: the flash part did not accept the write.\r\n"
                          L"Press any key to continue...\r\n"),
              std::wstring::npos)
        << Narrow(output);
    EXPECT_NE(machine.Log().find("The flash tool ended with exit code 1"), std::string::npos) << machine.Log();
    EXPECT_EQ(sheet.Run().stage, Stage::kFailed);
}

// A flash that failed before its tool ran says only what to do next.
TEST(UpdateFlow, AFlashThatCouldNotStartSaysWhatToDo) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    ::DeleteFileW((machine.m_tools + L"\\fptw.exe").c_str());
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    std::wstring detail;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 60000));
        detail = view.ControlText(sheet.m_finishPage, IDC_RESULT_DETAIL);
    });
    EXPECT_EQ(detail, Text(sheet, L"next_retry"));
}

// Only the tool beside the program runs: a flash tool on PATH or in the current folder is never
// started in its place, even when the one beside the program is missing.
TEST(UpdateFlow, APlantedFlashToolNeverRuns) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    ::DeleteFileW((machine.m_tools + L"\\fptw.exe").c_str());
    const std::wstring planted = machine.m_stand.m_folder.File(L"planted");
    ::CreateDirectoryW(planted.c_str(), nullptr);
    StandInTablet plantedTablet(planted);
    ASSERT_TRUE(plantedTablet.CopyTools());
    plantedTablet.Write({{"firmware", kOldFirmware}});

    wchar_t savedPath[32768] = {};
    ::GetEnvironmentVariableW(L"PATH", savedPath, 32768);
    ::SetEnvironmentVariableW(L"PATH", (planted + L";" + savedPath).c_str());
    CBiosSheet sheet(machine.m_start);  // makes the program folder current
    machine.Prepare(sheet);
    std::wstring shown;
    RunWizard(sheet, [&](WizardView& view) {
        ::SetCurrentDirectoryW(planted.c_str());
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
        shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
    });
    ::SetEnvironmentVariableW(L"PATH", savedPath);
    ::SetCurrentDirectoryW(TestProgramFolder().c_str());
    EXPECT_EQ(shown, Text(sheet, L"upgrade_error"));
    EXPECT_EQ(plantedTablet.Read("fptw.args"), "") << "the planted tool ran";
    EXPECT_EQ(plantedTablet.Read("firmware"), kOldFirmware);
}

// While the flash tool runs nothing closes the wizard or ends the session, and the verified image
// can be neither changed, replaced nor removed.
TEST(UpdateFlow, DuringTheFlashNothingClosesTheWizardOrTouchesTheImage) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    machine.m_tablet.Write(
        {{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}, {"mode", "gate"}});
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        // The key backup and the tools' starts come first: on a loaded machine they take their time.
        ASSERT_TRUE(WaitUntil([&] { return !machine.m_tablet.Read("fptw.image").empty(); }, 60000));

        view.PressCancel();
        view.Post(view.Sheet(), WM_CLOSE, 0, 0);
        view.Post(view.Sheet(), WM_SYSCOMMAND, SC_CLOSE, 0);
        ::PostMessageW(view.Sheet(), WM_KEYDOWN, VK_ESCAPE, 0);
        view.Post(view.Sheet(), WM_COMMAND, IDCANCEL, 0);  // what Esc and a Cancel click come to
        DWORD_PTR endSession = 1;
        ::SendMessageTimeoutW(view.Sheet(), WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &endSession);
        EXPECT_EQ(endSession, 0u) << "a logoff would be let through";
        view.Send(view.Sheet(), WM_NULL, 0, 0);  // everything posted above has been handled
        EXPECT_EQ(view.ActivePage(), &sheet.m_updatePage);
        EXPECT_NE(view.Sheet(), nullptr);

        const std::wstring& image = sheet.Run().settings.romPath;
        UniqueHandle writer(::CreateFileW(image.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer.IsValid()) << "the image could be opened for writing";
        EXPECT_FALSE(::DeleteFileW(image.c_str())) << "the image could be deleted";
        EXPECT_FALSE(::MoveFileExW(image.c_str(), (image + L".old").c_str(), 0)) << "the image could be renamed";

        TempFolderWriteTo(machine.m_tools, L"gate", "");
        HWND box = WaitForQuestion(view);
        ASSERT_NE(box, nullptr);
        endSession = 0;
        ::SendMessageTimeoutW(view.Sheet(), WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &endSession);
        EXPECT_NE(endSession, 0u) << "the written firmware still holds the session";
        // With the restart requested the wizard stays; a close that had got through would end it.
        Answer(box, IDYES);
        ASSERT_TRUE(WaitUntil([&] { return machine.m_restarts.load() == 1; }));
        view.Send(view.Sheet(), WM_NULL, 0, 0);
        EXPECT_TRUE(::IsWindowVisible(view.Sheet())) << "a close asked for during the flash went through";
        EXPECT_EQ(view.ActivePage(), &sheet.m_updatePage);
    });
    EXPECT_EQ(machine.m_tablet.Read("fptw.gate"), "opened");
    EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(machine.m_stand.m_image));
}

// After the restart: the continuation run shows only the update and finish pages, puts the saved
// key back, and clears the record; a failed injection keeps it for the next start.
TEST(UpdateFlow, TheContinuationRunPutsTheKeyBack) {
    const std::string table = MsdmTable(kProductKey);
    const struct {
        const char* what;
        std::function<void(FlashStand&)> arrange;
        const wchar_t* text;  // null: the success text
        bool toolRuns;
    } cases[] = {
        {"the key goes back", [](FlashStand&) {}, nullptr, true},
        {"ERROR in capitals only", [](FlashStand& m) { m.m_tablet.Write({{"msdm", ""}, {"mode", "capsonly"}}); },
         nullptr, true},
        {"the tool reports an error", [](FlashStand& m) { m.m_tablet.Write({{"msdm", ""}, {"mode", "injectfail"}}); },
         L"inject_key_error", true},
        // Only a clean run whose key reads back counts: nothing here may clear the record.
        {"FAILED and exit code 1", [](FlashStand& m) { m.m_tablet.Write({{"msdm", ""}, {"mode", "failedexit"}}); },
         L"inject_key_error", true},
        {"a silent crash", [](FlashStand& m) { m.m_tablet.Write({{"msdm", ""}, {"mode", "crash"}}); },
         L"inject_key_error", true},
        {"an error in UTF-16", [](FlashStand& m) { m.m_tablet.Write({{"msdm", ""}, {"mode", "utf16"}}); },
         L"inject_key_error", true},
        {"an error behind a NUL byte", [](FlashStand& m) { m.m_tablet.Write({{"msdm", ""}, {"mode", "nulbyte"}}); },
         L"inject_key_error", true},
        {"another key read back", [](FlashStand& m) { m.m_tablet.Write({{"msdm", ""}, {"mode", "wrongkey"}}); },
         L"inject_key_error", true},
        {"a summary of zero Errors", [](FlashStand& m) { m.m_tablet.Write({{"msdm", ""}, {"mode", "errorszero"}}); },
         L"inject_key_error", true},
        // Nothing of this tablet's is left to put back: said so once, instead of at every start.
        {"the key file is missing", [](FlashStand& m) { ::DeleteFileW(m.KeyFile().c_str()); }, L"key_lost", false},
        {"the key file holds no key", [](FlashStand& m) { TempFolderWriteTo(m.m_tools, L"oa3.bin", "not a key"); },
         L"key_lost", false},
        {"the key file holds another tablet's key",
         [](FlashStand& m) { TempFolderWriteTo(m.m_tools, L"oa3.bin", MsdmTable("VWXYZ-23456-789AB-CDEFG-HJKLM")); },
         L"key_lost", false},
        // The injection's tries are capped: the last one that fails gives the key up.
        {"the last try fails",
         [](FlashStand& m) {
             m.m_tablet.Write({{"msdm", ""}, {"mode", "injectfail"}});
             WriteRegDword(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"InjectAttempts", kInjectionAttemptLimit - 1);
         },
         L"key_lost", true},
        {"the tool is missing", [](FlashStand& m) { ::DeleteFileW((m.m_tools + L"\\AFUWINx64.exe").c_str()); },
         L"inject_key_error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        // What the flash left: the key lost from the firmware, saved in the key file, the record.
        machine.m_tablet.Write({{"msdm", ""}});
        TempFolderWriteTo(machine.m_tools, L"oa3.bin", table);
        machine.RecordWrittenFlash(L"1.10");
        c.arrange(machine);
        machine.m_start.resumeArg = kResumeFromRunOnce;
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        std::wstring shown;
        int bar = 0;
        bool explained = false;
        RunWizard(sheet, [&](WizardView& view) {
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
            shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
            bar = view.ProgressPosition(sheet.m_updatePage, IDC_UPDATE_PROGRESS);
            explained = view.ControlVisible(sheet.m_finishPage, IDC_RESULT_ICON);
            EXPECT_TRUE(view.WaitForFocusOn(kFinishButton)) << "reached by the continuation";
        });
        EXPECT_EQ(sheet.GetPageCount(), 2);
        EXPECT_TRUE(sheet.m_updatePage.WasCreated());
        EXPECT_FALSE(sheet.m_welcomePage.WasCreated());
        EXPECT_EQ(machine.m_tablet.Read("afuwin.ran") == "1", c.toolRuns);
        bool present = true;
        if (c.text == nullptr) {
            EXPECT_EQ(shown, FormatTemplate(Text(sheet, L"upgrade_success_info"), {L"1.10"}));
            EXPECT_EQ(bar, 100);
            EXPECT_FALSE(explained) << "no error icon after a success";
            EXPECT_EQ(BytesOfHex(machine.m_tablet.Read("msdm")), table) << "the key is back in the firmware";
            // The 64-bit build runs on 64-bit Windows only: the 64-bit tool, two blanks before /a.
            EXPECT_EQ(machine.m_tablet.Read("afuwin.name"), "AFUWINx64.exe");
            EXPECT_EQ(machine.m_tablet.Read("afuwin.args"), "AFUWINx64  /aoa3.bin");
            EXPECT_EQ(machine.RecordPhase(), 0u) << "the record goes with the key back";
            EXPECT_FALSE(FileExists(machine.KeyFile())) << "the saved key goes too";
            machine.RunOnce(&present);
            EXPECT_FALSE(present);
        } else if (std::wstring(c.text) == L"key_lost") {
            EXPECT_EQ(shown, Text(sheet, c.text));
            EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kLastRunKey, L"Result"), L"key_lost");
            EXPECT_EQ(machine.RecordPhase(), 0u) << "no start is held on a key that cannot come back";
            machine.RunOnce(&present);
            EXPECT_FALSE(present);
            if (c.toolRuns) EXPECT_EQ(ReadFileBytes(machine.KeyFile()), table) << "kept for the service centre";
        } else {
            EXPECT_EQ(shown, Text(sheet, c.text));
            EXPECT_EQ(sheet.Run().stage, Stage::kFailed);
            EXPECT_EQ(machine.RecordValue(L"KeyFile"), L"oa3.bin") << "the next start injects again";
            DWORD attempts = 0;
            EXPECT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"InjectAttempts", attempts));
            EXPECT_EQ(attempts, 1u) << "each try is counted before it runs";
            // Support reads why a tool did not start, with the system's own code.
            if (std::string(c.what) == "the tool is missing")
                EXPECT_NE(machine.Log().find("CreateProcessW failed: 2 ("), std::string::npos) << machine.Log();
            if (c.toolRuns) {
                EXPECT_EQ(ReadFileBytes(machine.KeyFile()), table) << "the saved key stays";
            }
            machine.RunOnce(&present);
            EXPECT_TRUE(present);
        }
    }
}
}  // namespace
