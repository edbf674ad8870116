// What the machine's update record makes of the runs that follow a flash, in a real window with the
// stand-in tools: a flash that erased the key and failed is finished on the next start with the
// saved key; a restart that was declined is asked for again and nothing is injected; the key goes
// back whoever logs on; the battery is looked at again right before the flash. Runs through
// tests/support/with-power-supply.sh.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "domain/records/Continuation.h"
#include "domain/records/RunMode.h"
#include "domain/records/SavedKey.h"
#include "domain/records/UpdateRecord.h"
#include "domain/strings/FormatTemplate.h"
#include "platform/SystemFacts.h"
#include "resources/resource.h"
#include "support/ChildProcess.h"
#include "support/FlashStand.h"
#include "support/PowerSupply.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/UpdateStand.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/UpdateRun.h"
#include "wizard/startup/BiosUpgradeApp.h"

namespace {
std::wstring LastRun(const wchar_t* name) { return ReadRegString(HKEY_LOCAL_MACHINE, kLastRunKey, name); }

DWORD LastRunExitCode() {
    DWORD code = 0;
    return ReadRegDword(HKEY_LOCAL_MACHINE, kLastRunKey, L"ExitCode", code) ? code : 0xFFFFFFFF;
}

// The restart the flash asked for: the new firmware reports its own release date.
void RestartIntoTheNewFirmware(FlashStand& machine) {
    WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", L"09/01/2025");
    machine.m_start.resumeArg = kResumeFromRunOnce;
}

// A normal run of the wizard from the welcome page to the restart question, answered.
void RunTheUpdate(FlashStand& machine, int answer) {
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        ASSERT_TRUE(AnswerTheRestartQuestion(view, sheet, answer));
    });
}

// The continuation after the restart; the finish page's text.
std::wstring RunTheContinuation(FlashStand& machine) {
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    EXPECT_EQ(sheet.GetPageCount(), 2) << "a continuation";
    std::wstring shown;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
        shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
    });
    return shown;
}

// A start that ends early: through the offer to the update page (else from the welcome page on),
// then the finish page's text.
std::wstring RunToTheFinishPage(FlashStand& machine, bool throughTheUpdatePage = true) {
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    std::wstring shown;
    RunWizard(sheet, [&](WizardView& view) {
        if (throughTheUpdatePage) {
            ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        } else {
            view.PressNext();
        }
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
        shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
    });
    return shown;
}

// The program itself, as the user starts it again: the text of the box it shows, answered with
// `button`; empty when no box came.
std::wstring StartTheProgramAnswering(int button) {
    std::wstring text;
    std::thread answer([&] {
        HWND box = nullptr;
        WaitUntil([&] {
            for (HWND window : FindProcessWindows(::GetCurrentProcessId(), L"#32770"))
                if (::GetDlgItem(window, button) != nullptr && ::GetDlgItem(window, 0xFFFF) != nullptr) box = window;
            return box != nullptr;
        }, 30000);
        if (box == nullptr) return;
        text = WindowText(::GetDlgItem(box, 0xFFFF));
        Answer(box, button);
    });
    // A thread of its own: the program starts COM its own way.
    // Started as the run-once entry or the user would start it, not with the test program's switches.
    std::thread program([] {
        CBiosUpgradeApp::Instance()->m_commandLine = L"BiosUpgrade.exe";
        CBiosUpgradeApp::Instance()->InitInstance();
        CBiosUpgradeApp::Instance()->m_commandLine.clear();
    });
    program.join();
    answer.join();
    return text;
}

std::wstring SuccessText() {
    CBiosSheet sheet;
    return FormatTemplate(Text(sheet, L"upgrade_success_info"), {L"1.10"});
}

TEST(RecoveryFlow, AFlashThatErasedTheKeyAndFailedIsFinishedWithTheSavedKey) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    machine.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}, {"mode", "erasefail"}});
    const std::wstring shown = RunToTheFinishPage(machine);
    EXPECT_EQ(shown, Text(CBiosSheet(machine.m_start), L"upgrade_error"));
    // The firmware lost its key; the way back to it was recorded before the tool started.
    EXPECT_EQ(machine.m_tablet.Read("msdm"), "");
    EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kFlashing));
    EXPECT_EQ(ReadFileBytes(machine.KeyFile()), MsdmTable(kProductKey));
    bool runOnce = false;
    machine.RunOnce(&runOnce);
    EXPECT_TRUE(runOnce) << "the next logon starts the program";
    EXPECT_EQ(LastRun(L"Result"), L"upgrade_error");

    // The next start says why it offers the update again, and takes the saved key, not "no key".
    machine.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", ""}});
    {
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        EXPECT_EQ(sheet.Run().start, StartKind::kRetry);
        std::wstring welcome;
        RunWizard(sheet, [&](WizardView& view) {
            ASSERT_TRUE(view.WaitForPage(sheet.m_welcomePage));
            welcome = view.ControlText(sheet.m_welcomePage, IDC_WELCOME_ATTENTION);
            ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
            ASSERT_TRUE(AnswerTheRestartQuestion(view, sheet, IDYES));
        });
        EXPECT_EQ(welcome, Text(sheet, L"last_update_incomplete"));
    }
    EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(machine.m_stand.m_image));
    EXPECT_EQ(ReadFileBytes(machine.KeyFile()), MsdmTable(kProductKey)) << "nothing was written over the saved key";
    EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kWritten));

    RestartIntoTheNewFirmware(machine);
    EXPECT_EQ(RunTheContinuation(machine), SuccessText());
    EXPECT_EQ(BytesOfHex(machine.m_tablet.Read("msdm")), MsdmTable(kProductKey)) << "the tablet's own key is back";
    EXPECT_EQ(machine.RecordPhase(), 0u);
    EXPECT_FALSE(FileExists(machine.KeyFile()));
    machine.RunOnce(&runOnce);
    EXPECT_FALSE(runOnce);
    EXPECT_EQ(LastRun(L"Result"), L"updated");
}

// Declined, the restart is still owed: a start in the same boot asks for it and does nothing else.
TEST(RecoveryFlow, ARestartNotYetMadeIsAskedForAgainAndNothingIsInjected) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    RunTheUpdate(machine, IDNO);
    EXPECT_EQ(machine.m_restarts.load(), 0);
    EXPECT_EQ(LastRun(L"Result"), L"restart_pending");
    EXPECT_EQ(LastRunExitCode(), 3010u);
    {
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        EXPECT_EQ(sheet.Run().start, StartKind::kRestartPending);
        EXPECT_EQ(sheet.GetPageCount(), 0) << "no wizard";
    }

    // The program itself, as the user starts it again: the question, then the restart, which may
    // end it at once: the result is kept before it is asked for.
    std::wstring resultWhenAsked;
    SystemFacts::Testing::OnRestartRequest([&](UINT, DWORD) {
        resultWhenAsked = LastRun(L"Result");
        ++machine.m_restarts;
        return true;
    });
    const std::wstring question = StartTheProgramAnswering(IDYES);
    CBiosSheet sheet(machine.m_start);
    EXPECT_EQ(question, Text(sheet, L"query_system_reboot"));
    EXPECT_EQ(machine.m_restarts.load(), 1);
    EXPECT_EQ(resultWhenAsked, L"restart_requested");
    EXPECT_EQ(LastRun(L"Result"), L"restart_requested");
    EXPECT_EQ(machine.m_tablet.Read("afuwin.ran"), "") << "nothing injected into the firmware that still runs";
    EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kWritten)) << "nothing cleared";
    EXPECT_EQ(ReadFileBytes(machine.KeyFile()), MsdmTable(kProductKey));
}

// The record is the machine's: another administrator, or one whose profile is gone, finishes it.
TEST(RecoveryFlow, TheKeyGoesBackWhoeverLogsOn) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    RunTheUpdate(machine, IDYES);
    ASSERT_EQ(machine.m_restarts.load(), 1);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\BiosUpgrade");
    RestartIntoTheNewFirmware(machine);
    EXPECT_EQ(RunTheContinuation(machine), SuccessText()) << "the version is named";
    EXPECT_EQ(BytesOfHex(machine.m_tablet.Read("msdm")), MsdmTable(kProductKey));
    EXPECT_EQ(machine.RecordPhase(), 0u);
}

// The offer may wait for hours: a battery that fell under the gate meanwhile stops the flash.
TEST(RecoveryFlow, TheBatteryIsLookedAtAgainRightBeforeTheFlash) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    std::wstring shown;
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        ASSERT_TRUE(SetMachinePower(false, 20));
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
        shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
    });
    EXPECT_EQ(shown, Text(sheet, L"low_30_power"));
    EXPECT_EQ(machine.m_tablet.Read("fptw.args"), "") << "the flash tool never started";
    EXPECT_EQ(machine.m_tablet.Read("firmware"), kOldFirmware);
    EXPECT_EQ(BytesOfHex(machine.m_tablet.Read("msdm")), MsdmTable(kProductKey));
    EXPECT_EQ(machine.RecordPhase(), 0u);
    bool runOnce = true;
    machine.RunOnce(&runOnce);
    EXPECT_FALSE(runOnce);
    EXPECT_EQ(LastRun(L"Result"), L"low_30_power");
    EXPECT_EQ(LastRunExitCode(), 11u);
}
// A flash that erased the key and failed: what the first start of the update leaves behind.
void CutAFlashShort(FlashStand& machine) {
    machine.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}, {"mode", "erasefail"}});
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
    });
    machine.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", ""}});
    ASSERT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kFlashing));
}

// The next start after such a cut, from the welcome page to the restart question (answered yes);
// the welcome page's notice.
std::wstring RunTheRetry(FlashStand& machine) {
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    EXPECT_EQ(sheet.Run().start, StartKind::kRetry);
    std::wstring welcome;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(view.WaitForPage(sheet.m_welcomePage));
        welcome = view.ControlText(sheet.m_welcomePage, IDC_WELCOME_ATTENTION);
        ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
        ASSERT_TRUE(AnswerTheRestartQuestion(view, sheet, IDYES));
    });
    return welcome;
}

// A key file that no record of this machine binds (a program folder copied from another tablet)
// is never taken for this tablet's: a tablet whose firmware holds no key is not flashed.
TEST(RecoveryFlow, AKeyFileFromAnotherTabletIsNeverTaken) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    const std::string foreign = MsdmTable("VWXYZ-23456-789AB-CDEFG-HJKLM");
    TempFolderWriteTo(machine.m_tools, L"oa3.bin", foreign);
    machine.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", ""}});
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    std::wstring shown;
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
        shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
    });
    EXPECT_EQ(shown, Text(sheet, L"bios_no_key"));
    EXPECT_EQ(machine.m_tablet.Read("fptw.args"), "") << "nothing flashed";
    EXPECT_EQ(machine.m_tablet.Read("afuwin.ran"), "") << "nothing injected";
    EXPECT_EQ(machine.m_tablet.Read("firmware"), kOldFirmware);
    EXPECT_EQ(ReadFileBytes(machine.KeyFile()), foreign) << "the file is left as it was";
    EXPECT_EQ(machine.RecordPhase(), 0u);
}

// The key saved before a cut is gone as well: the half-written firmware is still written whole
// (the welcome page says the saved key is missing), and after the restart the run says that the
// key could not be kept, once: not "updated", and no start is held on it afterwards.
TEST(RecoveryFlow, AFirmwareCutShortIsFinishedWhenItsSavedKeyIsLost) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    CutAFlashShort(machine);
    ASSERT_TRUE(::DeleteFileW(machine.KeyFile().c_str()));
    const std::wstring welcome = RunTheRetry(machine);
    {
        CBiosSheet sheet(machine.m_start);
        EXPECT_EQ(welcome, Text(sheet, L"last_update_incomplete_no_saved_key"));
    }
    EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(machine.m_stand.m_image)) << "the firmware is whole";
    EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kWritten));
    EXPECT_EQ(machine.RecordValue(L"KeyDigest"), L"") << "no key bound";

    RestartIntoTheNewFirmware(machine);
    CBiosSheet probe;
    EXPECT_EQ(RunTheContinuation(machine), Text(probe, L"key_lost"));
    EXPECT_EQ(machine.m_tablet.Read("afuwin.ran"), "") << "nothing of another's to inject";
    EXPECT_EQ(LastRun(L"Result"), L"key_lost");
    EXPECT_EQ(LastRunExitCode(), 25u);
    EXPECT_EQ(machine.RecordPhase(), 0u);
    bool runOnce = true;
    machine.RunOnce(&runOnce);
    EXPECT_FALSE(runOnce);
    CBiosSheet next;
    machine.Prepare(next);
    EXPECT_EQ(next.Run().start, StartKind::kNormal) << "the next start is an ordinary one";
}

// The maker pulls the release (share 0) after a cut: the half-written firmware is flashed with the
// release its record keeps all the same, never told "up to date".
TEST(RecoveryFlow, APulledReleaseStillFinishesTheFirmwareItWasWriting) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    CutAFlashShort(machine);
    const std::string image = machine.m_stand.m_image;
    std::string pulled = StandManifest(machine.m_stand.m_server.Url("/bios.bin"), Md5Of(image));
    pulled.replace(pulled.find("      </release>"), 0, "        <rollout>0</rollout>\n");
    machine.m_stand.m_server.Serve("/update.xml", pulled);
    const std::wstring welcome = RunTheRetry(machine);
    CBiosSheet sheet(machine.m_start);
    EXPECT_EQ(welcome, Text(sheet, L"last_update_incomplete"));
    EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(image));
    EXPECT_EQ(LastRun(L"Result"), L"restart_requested");
    RestartIntoTheNewFirmware(machine);
    EXPECT_EQ(RunTheContinuation(machine), SuccessText());
    EXPECT_EQ(BytesOfHex(machine.m_tablet.Read("msdm")), MsdmTable(kProductKey)) << "the tablet's own key is back";
}

// The previous release's record keeps no release. With that release pulled since (share 0) the
// retry takes it from the manifest all the same; once the manifest lists it no more, the update
// cannot be finished here: nothing is flashed, the record stays, the owner is sent to the service
// centre.
TEST(RecoveryFlow, ThePreviousReleasesRecordIsFinishedWithTheManifestsRelease) {
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "pulled" : "no longer listed");
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        CutAFlashShort(machine);
        for (const wchar_t* name : {L"FromVersion", L"ImageUrl", L"ImageMd5", L"ImageSha256", L"Description",
                                    L"KeyDigest", L"MachineId", L"BootMark", L"FlashProcessId", L"FlashProcessTime",
                                    L"InjectAttempts", L"DownloadFolder", L"EncryptionResume", L"DownloadFolderVolume",
                                    L"DownloadFolderId"})
            DeleteRegValue(HKEY_LOCAL_MACHINE, kUpdateRecordKey, name);
        // Its key file bound as a start binds it in the program's folder (the stand's tools are elsewhere).
        UpdateRecord earlier;
        ASSERT_TRUE(ReadUpdateRecord(earlier));
        ASSERT_TRUE(BindLegacyKeyFile(earlier, machine.m_tools));
        const std::string image = machine.m_stand.m_image;
        std::string manifest = StandManifest(machine.m_stand.m_server.Url("/bios.bin"), Md5Of(image));
        if (listed) manifest.replace(manifest.find("      </release>"), 0, "        <rollout>0</rollout>\n");
        else manifest.replace(manifest.find("dest=\"1.10\""), 11, "dest=\"1.11\"");
        machine.m_stand.m_server.Serve("/update.xml", manifest);
        if (listed) {
            const std::wstring welcome = RunTheRetry(machine);
            CBiosSheet sheet(machine.m_start);
            EXPECT_EQ(welcome, Text(sheet, L"last_update_incomplete"));
            EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(image));
            EXPECT_EQ(LastRun(L"Result"), L"restart_requested");
            EXPECT_EQ(machine.RecordValue(L"ImageUrl"), machine.m_stand.m_server.Url("/bios.bin"))
                << "the record keeps the release now";
            continue;
        }
        const std::wstring shown = RunToTheFinishPage(machine, false);
        EXPECT_EQ(shown, Text(CBiosSheet(machine.m_start), L"update_unfinishable"));
        EXPECT_EQ(machine.m_tablet.Read("firmware"), kOldFirmware);
        EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kFlashing)) << "kept for the service centre";
        EXPECT_EQ(LastRun(L"Result"), L"update_unfinishable");
        EXPECT_EQ(LastRunExitCode(), 26u);
    }
}

// Without the boot's mark a retry flashes nothing and its record stays as it was: the next start,
// once the boot can be marked, finishes the firmware.
TEST(RecoveryFlow, ARetryThatCannotMarkTheBootKeepsItsRecordForTheNextStart) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    CutAFlashShort(machine);
    const std::wstring digest = machine.RecordValue(L"KeyDigest");
    MakeTheBootMarkUnwritable();
    const std::wstring shown = RunToTheFinishPage(machine);
    EXPECT_EQ(shown, Text(CBiosSheet(machine.m_start), L"upgrade_error"));
    EXPECT_EQ(machine.m_tablet.Read("firmware"), kOldFirmware) << "nothing flashed";
    EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kFlashing));
    EXPECT_EQ(machine.RecordValue(L"KeyDigest"), digest) << "the record as it was";
    LetTheBootBeMarkedAgain();
    RunTheRetry(machine);
    EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(machine.m_stand.m_image));
}

// The flash tool's process is in the record while it writes: a start meanwhile (the wizard that
// started it was ended) says so and starts nothing; once the tool has gone, the flash is retried.
TEST(RecoveryFlow, AStartWhileAFlashToolStillWritesStartsNothing) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    RunTheUpdate(machine, IDNO);
    DWORD recordedId = 0;
    ASSERT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"FlashProcessId", recordedId));
    EXPECT_EQ(std::to_string(recordedId), machine.m_tablet.Read("fptw.pid")) << "the very flash tool";

    // A flash tool that outlived its wizard: started as the wizard starts it, recorded as it does.
    machine.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", ""}, {"mode", "hang"}});
    TempFolderWriteTo(machine.m_tools, L"image.bin", machine.m_stand.m_image);
    ChildProcess tool;
    ASSERT_TRUE(tool.Start(machine.m_tools + L"\\fptw.exe", L"fptw -f image.bin",
                           FirstMark::ToolRecord(machine.m_tools, "fptw"), machine.m_tools));
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, tool.Id()));
    ASSERT_TRUE(process);
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    ASSERT_TRUE(::GetProcessTimes(process.Get(), &created, &exited, &kernel, &user));
    ASSERT_TRUE(SetUpdatePhase(UpdatePhase::kFlashing));
    ASSERT_TRUE(SetFlashProcess(tool.Id(), (static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                                               created.dwLowDateTime));
    ASSERT_TRUE(WaitUntil([&] { return machine.m_tablet.Read("fptw.args") == "fptw -f image.bin"; }));

    const std::wstring said = StartTheProgramAnswering(IDOK);
    {
        CBiosSheet sheet(machine.m_start);
        EXPECT_EQ(said, Text(sheet, L"flash_in_progress"));
    }
    EXPECT_EQ(machine.m_tablet.Read("fptw.args"), "fptw -f image.bin") << "no second flash tool";
    EXPECT_TRUE(tool.Running());
    EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kFlashing)) << "nothing cleared";

    tool.Kill();
    ASSERT_TRUE(tool.Wait(30000));
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    EXPECT_EQ(sheet.Run().start, StartKind::kRetry) << "the tool has gone: its flash is retried";
}

// The program started unattended, as a deployment tool starts it: its exit code.
int StartTheProgramQuietly() {
    int code = -1;
    std::thread program([&] {
        CBiosUpgradeApp::Instance()->m_commandLine = L"BiosUpgrade.exe /quiet";
        CBiosUpgradeApp::Instance()->InitInstance();
        code = CBiosUpgradeApp::Instance()->m_exitCode;
        CBiosUpgradeApp::Instance()->m_commandLine.clear();
    });
    program.join();
    return code;
}

// Whether the process whose id the tool recorded under `key` still runs.
bool RecordedProcessRuns(const FlashStand& machine, const char* key) {
    const DWORD id = std::strtoul(machine.m_tablet.Read(key).c_str(), nullptr, 10);
    UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
    return id != 0 && process && ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

// The wizard is killed while the flash writes, the tool run as the wizard runs it (its process and
// job recorded before it runs): whether the launcher writes itself or hands the write to a process
// of its own and ends, every start meanwhile says the flash is in progress and starts no second
// writer; once the write is over, the flash is retried.
TEST(RecoveryFlow, AStartWhileAnyProcessOfTheFlashWritesStartsNothing) {
    const struct {
        const char* what;
        const char* mode;
        const char* writer;  // what the writing process's id is recorded as
    } cases[] = {
        {"the launcher writes", "gate", "fptw.pid"},
        {"the launcher hands the write on and ends", "handoff,gate", "fptw.writer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        machine.RecordWrittenFlash(L"1.10");
        ASSERT_TRUE(SetUpdatePhase(UpdatePhase::kFlashing));
        machine.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", ""}, {"mode", c.mode}});
        TempFolderWriteTo(machine.m_tools, L"image.bin", machine.m_stand.m_image);
        const UniqueHandle atTheGate = machine.m_tablet.Signal("gate");
        ChildProcess wizard;
        ASSERT_TRUE(wizard.Start(TestProgramFolder() + L"\\tool_run_probe.exe",
                                 L"tool_run_probe.exe none \"" + machine.m_tools + L"\\fptw.exe\" \"fptw -f image.bin\" \"" +
                                     machine.m_tools + L"\" \"record=" + SandboxMachineKey() + L"\"",
                             FirstMark::Output().Or(FirstMark::ToolRecord(machine.m_tools, "fptw"))));
        if (::WaitForSingleObject(atTheGate.Get(), 30000) != WAIT_OBJECT_0) {
            wizard.Wait(1000);
            FAIL() << "the write was never seen: " << wizard.Output() << " / " << machine.Log();
        }
        wizard.Kill();
        ASSERT_FALSE(wizard.Running());
        EXPECT_TRUE(WaitUntil([&] { return RecordedProcessRuns(machine, "fptw.pid") == (c.writer == std::string("fptw.pid")); }))
            << "the launcher ends only when it hands the write on";
        ASSERT_TRUE(RecordedProcessRuns(machine, c.writer));

        {
            CBiosSheet sheet(machine.m_start);
            machine.Prepare(sheet);
            ASSERT_EQ(sheet.Run().start, StartKind::kFlashRunning);
        }
        const std::wstring said = StartTheProgramAnswering(IDOK);
        EXPECT_EQ(StartTheProgramQuietly(), 1618) << "unattended: try again later";
        {
            CBiosSheet sheet(machine.m_start);
            EXPECT_EQ(said, Text(sheet, L"flash_in_progress"));
        }
        EXPECT_EQ(machine.m_tablet.Read("fptw.launches"), "1") << "no second flash tool";
        EXPECT_TRUE(RecordedProcessRuns(machine, c.writer));
        EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kFlashing)) << "nothing cleared";

        TempFolderWriteTo(machine.m_tools, L"gate", "");
        ASSERT_TRUE(WaitUntil([&] { return !RecordedProcessRuns(machine, c.writer); }, 30000));
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        EXPECT_EQ(sheet.Run().start, StartKind::kRetry) << "the write is over: the flash is retried";
        ClearContinuationStarts();
    }
}

// After the restart the update's end deletes the download folder its flash made ready, as the
// record says, though this run never made it ready.
TEST(RecoveryFlow, TheKeysReturnDeletesTheDownloadFolderOfItsUpdate) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    RunTheUpdate(machine, IDYES);
    const std::wstring folder = machine.m_stand.m_folder.File(L"download");
    ASSERT_TRUE(FileExists(folder + L"\\bios_rom_8m.bin"));
    EXPECT_EQ(machine.RecordValue(L"DownloadFolder"), folder);
    RestartIntoTheNewFirmware(machine);
    CBiosSheet sheet(machine.m_start);
    machine.Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
        EXPECT_TRUE(WaitUntil([&] { return view.SheetButtonEnabled(12325); }, 3000));
        view.PressFinish();
        EXPECT_TRUE(view.WaitClosed());
    });
    EXPECT_FALSE(FileExists(folder + L"\\bios_rom_8m.bin"));
    EXPECT_EQ(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The image's requests the server has had so far.
size_t ImageRequests(const FlashStand& machine) {
    const std::vector<std::string> targets = machine.m_stand.m_server.RequestTargets();
    return static_cast<size_t>(std::count_if(targets.begin(), targets.end(), [](const std::string& target) {
        return target.compare(0, 10, "/bios.bin?") == 0 || target == "/bios.bin";
    }));
}

// The update's kept image in its download folder.
std::wstring KeptImagePath(const FlashStand& machine) { return machine.m_stand.m_folder.File(L"download") + L"\\bios_rom_8m.bin"; }

// After a flash cut short the maker deletes the image, or the tablet has no network: the next
// start writes the image its update kept, the key goes back, and only then is the folder deleted.
// The cut either ends the run where it stands or leaves the failure page closed with Finish.
TEST(RecoveryFlow, ARetryFlashesTheImageItsUpdateKeptWithoutTheServer) {
    const struct {
        const char* what;
        bool network;
        bool finishPressed;
    } cases[] = {
        {"the image deleted from the server, the failure page finished", true, true},
        {"no network after the cut", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        if (c.finishPressed) {
            machine.m_tablet.Write(
                {{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}, {"mode", "erasefail"}});
            CBiosSheet sheet(machine.m_start);
            machine.Prepare(sheet);
            RunWizard(sheet, [&](WizardView& view) {
                ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
                ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
                EXPECT_TRUE(WaitUntil([&] { return view.SheetButtonEnabled(12325); }, 3000));
                view.PressFinish();
                EXPECT_TRUE(view.WaitClosed());
            });
            machine.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", ""}});
        } else {
            CutAFlashShort(machine);
        }
        ASSERT_EQ(ReadFileBytes(KeptImagePath(machine)), machine.m_stand.m_image) << "kept for the retry";
        machine.m_stand.m_server.ServeStatus("/bios.bin", 404);
        if (!c.network) SystemFacts::Testing::SetNetworkAlive(0);
        const size_t requests = ImageRequests(machine);

        ASSERT_GE(requests, 1u) << "the image the flash wrote was fetched";
        EXPECT_EQ(RunTheRetry(machine), Text(CBiosSheet(), L"last_update_incomplete"));
        EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(machine.m_stand.m_image));
        EXPECT_EQ(ImageRequests(machine), requests) << "nothing fetched";
        EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kWritten));
        EXPECT_TRUE(FileExists(KeptImagePath(machine))) << "kept until the key is back";

        RestartIntoTheNewFirmware(machine);
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        std::wstring shown;
        RunWizard(sheet, [&](WizardView& view) {
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
            shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
            EXPECT_TRUE(WaitUntil([&] { return view.SheetButtonEnabled(12325); }, 3000));
            view.PressFinish();
            EXPECT_TRUE(view.WaitClosed());
        });
        EXPECT_EQ(shown, SuccessText());
        EXPECT_EQ(BytesOfHex(machine.m_tablet.Read("msdm")), MsdmTable(kProductKey));
        EXPECT_EQ(machine.RecordPhase(), 0u);
        EXPECT_EQ(::GetFileAttributesW(machine.m_stand.m_folder.File(L"download").c_str()), INVALID_FILE_ATTRIBUTES)
            << "the key is back: the folder goes";
    }
}

// A kept image with one byte changed on disk is never written: it is fetched again, or, when the
// server has none, the run ends on the download failure with the record kept and nothing flashed.
TEST(RecoveryFlow, AKeptImageChangedOnDiskIsNeverFlashed) {
    const struct {
        const char* what;
        bool served;
    } cases[] = {
        {"the server still has the image", true},
        {"the server has none", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        CutAFlashShort(machine);
        std::string changed = ReadFileBytes(KeptImagePath(machine));
        ASSERT_EQ(changed, machine.m_stand.m_image);
        changed[changed.size() / 2] ^= 0x01;
        TempFolderWriteTo(machine.m_stand.m_folder.File(L"download"), L"bios_rom_8m.bin", changed);
        if (!c.served) machine.m_stand.m_server.ServeStatus("/bios.bin", 404);
        const size_t requests = ImageRequests(machine);

        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        ASSERT_EQ(sheet.Run().start, StartKind::kRetry);
        std::wstring shown;
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
            view.PressNext();
            if (c.served) {
                ASSERT_TRUE(view.WaitForPage(sheet.m_updatePage, 20000));
                ASSERT_TRUE(AnswerTheRestartQuestion(view, sheet, IDYES));
            } else {
                ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
                shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
            }
        });
        EXPECT_EQ(ImageRequests(machine), requests + 1) << "fetched again";
        EXPECT_NE(machine.m_tablet.Read("firmware"), Md5Of(changed));
        if (c.served) {
            EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(machine.m_stand.m_image));
            EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kWritten));
        } else {
            EXPECT_EQ(shown, Text(sheet, L"bios_download_error_unfinished"));
            EXPECT_EQ(LastRun(L"Result"), L"bios_download_error") << "the outcome's own name for the tools";
            EXPECT_EQ(LastRunExitCode(), 17u);
            EXPECT_EQ(machine.m_tablet.Read("fptw.args"), "") << "the flash tool never started";
            EXPECT_EQ(machine.m_tablet.Read("firmware"), kOldFirmware);
            EXPECT_EQ(machine.RecordPhase(), static_cast<DWORD>(UpdatePhase::kFlashing)) << "kept for the next start";
            EXPECT_EQ(ReadFileBytes(machine.KeyFile()), MsdmTable(kProductKey));
        }
    }
}
}  // namespace
