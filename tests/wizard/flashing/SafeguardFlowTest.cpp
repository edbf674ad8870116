// What a careful updater does beyond the flash, in a real window with the stand-in tools: the
// system drive's encryption suspended before the flash (or no flash), the new firmware proven to
// run after the restart, the run log of a whole update, and the unattended mode's exit codes.
// Runs through tests/support/with-power-supply.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <vector>

#include "domain/discovery/VersionDecision.h"
#include "domain/files/ProgramFolder.h"
#include "domain/records/Continuation.h"
#include "domain/records/RunMode.h"
#include "domain/records/StartupTask.h"
#include "domain/records/UpdateRecord.h"
#include "domain/strings/FormatTemplate.h"
#include "platform/DriveEncryption.h"
#include "resources/resource.h"
#include "support/ChildProcess.h"
#include "support/FlashStand.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/ExitCodes.h"
#include "wizard/sheet/UpdateRun.h"
#include "wizard/startup/BiosUpgradeApp.h"

namespace {
// What the flash leaves for the continuation run: the key saved and gone from the firmware, the
// record, and the run started by the run-once entry.
void ArrangeContinuation(FlashStand& machine, const std::string& afuwinMode = "") {
    machine.m_tablet.Write({{"msdm", ""}, {"mode", afuwinMode}});
    TempFolderWriteTo(machine.m_tools, L"oa3.bin", MsdmTable(kProductKey));
    machine.RecordWrittenFlash(L"1.10");
    machine.m_start.resumeArg = kResumeFromRunOnce;
}

void SetInstalledDate(const wchar_t* date) {
    WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", date);
}

// The flash of 1.10 (09/01/2025) done, the tablet restarted into the firmware of that date.
void ArrangeRestartInto(FlashStand& machine, const wchar_t* installedDate) {
    ArrangeContinuation(machine);
    machine.RecordWrittenFlash(L"1.10", L"09/01/2025");
    SetInstalledDate(installedDate);
}

// After the restart the installed firmware's date must be the one the flash recorded for the new
// version; a pair the lookup recorded for the old firmware proves nothing either way.
TEST(FirmwareProof, TheContinuationShowsSuccessOnlyWhenTheNewFirmwareRuns) {
    const struct {
        const char* what;
        const wchar_t* recordedDate;  // null: nothing recorded
        const wchar_t* recordedVersion;
        const wchar_t* installedDate;
        bool applied;
    } cases[] = {
        {"the recorded date is installed", L"09/01/2025", L"1.10", L"09/01/2025", true},
        {"the same date in other letter case", L"Sep 01 2025", L"1.10", L"SEP 01 2025", true},
        {"another date is installed", L"09/01/2025", L"1.10", L"05/20/2025", false},
        {"nothing recorded", nullptr, nullptr, L"05/20/2025", true},
        {"only the old firmware's pair from the lookup", L"05/20/2025", L"1.09", L"09/01/2025", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        ArrangeContinuation(machine);
        if (c.recordedDate != nullptr) SaveRecordedBiosInfo(RecordedBiosInfoKey(), c.recordedDate, c.recordedVersion);
        SetInstalledDate(c.installedDate);
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        std::wstring shown;
        bool restartOffered = true;
        RunWizard(sheet, [&](WizardView& view) {
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
            shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
            restartOffered = view.ControlVisible(sheet.m_finishPage, IDC_RESTART_NOW);
        });
        EXPECT_EQ(BytesOfHex(machine.m_tablet.Read("msdm")), MsdmTable(kProductKey)) << "the key is back either way";
        if (c.applied) {
            EXPECT_EQ(shown, FormatTemplate(Text(sheet, L"upgrade_success_info"), {L"1.10"}));
            EXPECT_TRUE(restartOffered);
        } else {
            EXPECT_EQ(shown, Text(sheet, L"upgrade_not_applied"));
            EXPECT_FALSE(restartOffered);
            EXPECT_EQ(sheet.Run().stage, Stage::kFailed);
        }
    }
}

TEST(FirmwareProof, ATableWithoutTheTextShowsTheUpdateError) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    std::string table = ReadFileBytes(TestProgramFolder() + L"\\default.xml");
    const size_t entry = table.find("<string name=\"upgrade_not_applied\">");
    ASSERT_NE(entry, std::string::npos);
    table.erase(entry, table.find("</string>", entry) + 9 - entry);
    const std::wstring tableFile = machine.m_stand.m_folder.Write(L"lacking.xml", table);
    ArrangeContinuation(machine);
    SaveRecordedBiosInfo(RecordedBiosInfoKey(), L"09/01/2025", L"1.10");
    CBiosSheet sheet(machine.m_start);
    sheet.LoadStringTable(tableFile);
    machine.Prepare(sheet);
    std::wstring shown;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
        shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
    });
    EXPECT_EQ(shown, Text(sheet, L"upgrade_error"));
}

// Right before the flash, after the key backup, the power check and the record, the system drive's
// protection is suspended; a drive that stays protected is never flashed, and a failure before
// the suspension leaves it protected.
TEST(DriveEncryption, IsSuspendedRightBeforeTheFlashOrNothingIsWritten) {
    const struct {
        const char* what;
        DriveProtection answer;
        bool flashed;
        bool resumeRecorded;  // no restart count: resumed after the key is back
    } cases[] = {
        {"not protected", DriveProtection::kNone, true, false},
        {"protected and suspended", DriveProtection::kSuspended, true, false},
        {"protected, suspended with no restart count", DriveProtection::kSuspendedUntilResumed, true, true},
        {"protected and refusing", DriveProtection::kNotSuspended, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        std::atomic<int> asked{0};
        std::atomic<bool> keySavedFirst{false};
        std::atomic<bool> recordedFirst{false};
        std::atomic<bool> flashedBefore{false};
        DriveEncryptionTesting::OnSuspend([&] {
            ++asked;
            keySavedFirst = FileExists(machine.KeyFile());
            recordedFirst = machine.RecordPhase() == static_cast<DWORD>(UpdatePhase::kFlashing);
            flashedBefore = !machine.m_tablet.Read("fptw.args").empty();
            return c.answer;
        });
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        std::wstring output;
        std::wstring shown;
        RunWizard(sheet, [&](WizardView& view) {
            ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
            if (c.flashed) {
                ASSERT_NE(WaitForQuestion(view), nullptr);
                output = view.ControlText(sheet.m_updatePage, IDC_TOOL_OUTPUT);
                ASSERT_TRUE(AnswerTheRestartQuestion(view, sheet, IDNO));
            } else {
                ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
                shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
            }
        });
        EXPECT_EQ(asked.load(), 1);
        EXPECT_TRUE(keySavedFirst.load()) << "asked before the key was saved";
        EXPECT_TRUE(recordedFirst.load()) << "asked before the way back to the key was recorded";
        EXPECT_FALSE(flashedBefore.load()) << "asked after the flash";
        const std::wstring told = Text(sheet, L"encryption_suspended");
        EXPECT_EQ(output.find(told) != std::wstring::npos, c.flashed && c.answer != DriveProtection::kNone)
            << Narrow(output);
        if (c.flashed) {
            EXPECT_EQ(machine.m_tablet.Read("firmware"), Md5Of(machine.m_stand.m_image));
            DWORD resume = 0;
            ReadRegDword(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"EncryptionResume", resume);
            EXPECT_EQ(resume, c.resumeRecorded ? 1u : 0u);
        } else {
            EXPECT_EQ(machine.RecordPhase(), 0u) << "nothing was written: no record of a flash";
            EXPECT_EQ(shown, Text(sheet, L"encryption_suspend_error"));
            EXPECT_EQ(machine.m_tablet.Read("fptw.args"), "");
            EXPECT_EQ(machine.m_tablet.Read("firmware"), kOldFirmware);
            bool present = true;
            machine.RunOnce(&present);
            EXPECT_FALSE(present);
        }
    }
}

// A suspension without a restart count is resumed once the key is back or given up after the
// restart, never while the key may still have to go back.
TEST(DriveEncryption, ASuspensionWithoutACountIsResumedWhenTheUpdateEnds) {
    const struct {
        const char* what;
        DWORD recorded;
        std::string afuwinMode;
        bool keyFileKept;
        int resumed;
    } cases[] = {
        {"the key goes back", 1, "", true, 1},
        {"a count of one restart: nothing to resume", 0, "", true, 0},
        {"the injection fails: the next start tries again", 1, "injectfail", true, 0},
        {"the key is lost: the update ends all the same", 1, "", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        ArrangeContinuation(machine, c.afuwinMode);
        if (!c.keyFileKept) ::DeleteFileW(machine.KeyFile().c_str());
        WriteRegDword(HKEY_LOCAL_MACHINE, kUpdateRecordKey, L"EncryptionResume", c.recorded);
        std::atomic<int> resumed{0};
        DriveEncryptionTesting::OnResume([&] {
            ++resumed;
            return true;
        });
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        RunWizard(sheet, [&](WizardView& view) { ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000)); });
        DriveEncryptionTesting::OnResume(nullptr);
        EXPECT_EQ(resumed.load(), c.resumed);
        if (c.resumed == 1) EXPECT_NE(machine.Log().find("The system drive's encryption is resumed"), std::string::npos);
    }
}

// Wine has no BitLocker namespace: the real question through WMI says "not protected".
TEST(DriveEncryption, AMissingNamespaceMeansNoEncryption) {
    EXPECT_EQ(SuspendSystemDriveProtection(), DriveProtection::kNone);
}

// A whole update, the continuation after the restart included, as support reads it afterwards.
TEST(RunLog, HoldsEachStepOfAWholeUpdateAndNeverTheKey) {
    FlashStand machine;
    ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
    {
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        RunWizard(sheet, [&](WizardView& view) {
            ASSERT_TRUE(RunToTheUpdatePage(view, sheet));
            ASSERT_TRUE(AnswerTheRestartQuestion(view, sheet, IDYES));
        });
    }
    // The restart: the new firmware's date, and a tool that prints the key it writes back.
    SetInstalledDate(L"09/01/2025");
    machine.m_tablet.Write({{"mode", "showkey"}});
    machine.m_start.resumeArg = kResumeFromRunOnce;
    {
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        RunWizard(sheet, [&](WizardView& view) {
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 30000));
            view.PressFinish();
            EXPECT_TRUE(view.WaitClosed());
        });
    }
    EXPECT_EQ(machine.m_restarts.load(), 2);
    const std::string log = machine.Log();
    const std::string manifestUrl = Narrow(machine.m_stand.m_server.Url("/update.xml"));
    const std::string imageUrl = Narrow(machine.m_stand.m_server.Url("/bios.bin"));
    const std::string md5 = Md5Of(machine.m_stand.m_image);
    const std::string steps[] = {
        "Board: MORVANE vOXA",
        "HTTP 200 from " + manifestUrl + "?skq=",
        "Manifest " + manifestUrl + ": loaded",
        "Installed firmware: 05/20/2025, version 1.09; offer 1.10 from " + imageUrl + ", MD5 " + md5,
        "Image " + imageUrl + ": 65536 bytes, MD5 " + md5 + " verified",
        "product key ending in UVWXY saved in oa3.bin",
        "not protected by BitLocker",
        "Started fptw.exe (process id ",
        "Ran: fptw -f \"",
        "FPT Operation Passed",
        "Firmware written; restart requested",
        "Injection 1 of at most 3",
        "Started AFUWINx64.exe (process id ",
        "Ran: AFUWINx64  /aoa3.bin",
        "Program ended successfully.",
        "Installed firmware after the restart: 09/01/2025; the flash recorded 09/01/2025 for 1.10",
        "Finish page (stage image written): ",
        "Restart requested",
    };
    size_t from = 0;
    for (const std::string& step : steps) {
        const size_t at = log.find(step, from);
        EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << step << "\n" << log;
        if (at != std::string::npos) from = at;
    }
    EXPECT_NE(log.find("OEM key: *****-*****-*****-*****-UVWXY"), std::string::npos) << log;
    EXPECT_EQ(log.find("ABCDE"), std::string::npos) << "the key is in the log";
    EXPECT_EQ(log.find("MSDM table in hex"), std::string::npos) << "the key tool's output is in the log";
}

// What a deployment tool reads of a run under HKLM\SOFTWARE\MorvaneBiosUpgrade.
struct KeptRun {
    std::wstring result;
    std::wstring installed;
    std::wstring target;
    DWORD exitCode = 0;
    bool toolExitKept = false;
    DWORD toolExitCode = 0;
};

KeptRun ReadKeptRun(const std::wstring& key) {
    KeptRun kept;
    kept.result = ReadRegString(HKEY_LOCAL_MACHINE, key, L"Result");
    kept.installed = ReadRegString(HKEY_LOCAL_MACHINE, key, L"InstalledVersion");
    kept.target = ReadRegString(HKEY_LOCAL_MACHINE, key, L"TargetVersion");
    ReadRegDword(HKEY_LOCAL_MACHINE, key, L"ExitCode", kept.exitCode);
    kept.toolExitKept = ReadRegDword(HKEY_LOCAL_MACHINE, key, L"ToolExitCode", kept.toolExitCode);
    return kept;
}

// The history's entries, oldest first.
std::vector<std::wstring> HistoryEntries() {
    std::vector<std::pair<unsigned long, std::wstring>> numbered;
    UniqueHKey history;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHistoryKey, 0, KEY_READ, history.Put()) != ERROR_SUCCESS) return {};
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (::RegEnumKeyExW(history.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        numbered.emplace_back(std::wcstoul(name, nullptr, 10), std::wstring(kHistoryKey) + L"\\" + name);
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::wstring> keys;
    for (const auto& entry : numbered) keys.push_back(entry.second);
    return keys;
}

enum class Mode { kQuiet, kPassive };

// Unattended, with no window (/quiet) or with the pages and nothing to press (/passive): no
// click, no question, an exit code that says how the run ended, and the machine's last-run record
// and history entry that say it to a deployment tool: the installed version as the tablet ran it,
// the release the run was about, the failing tool's own exit code.
TEST(QuietRun, EndsWithItsExitCodeAndRecordWithoutAClick) {
    const struct {
        const char* what;
        std::function<void(FlashStand&)> arrange;
        Mode mode;
        bool restart;
        int code;
        bool flashed;
        const wchar_t* result;
        const wchar_t* installed;
        const wchar_t* target;
        long long toolExitCode;  // -1: none kept
        int restarts;
    } cases[] = {
        {"up to date", [](FlashStand&) { SetInstalledDate(L"09/01/2025"); }, Mode::kQuiet, false, ExitCode::kUpToDate,
         false, L"up_to_date", L"1.10", L"", -1, 0},
        {"a download failure", [](FlashStand& m) { m.m_stand.m_server.ServeStatus("/bios.bin", 404); }, Mode::kPassive,
         false, 17, false, L"bios_download_error", L"1.09", L"1.10", -1, 0},
        {"no manifest", [](FlashStand& m) { m.m_stand.m_server.ServeStatus("/update.xml", 404); }, Mode::kQuiet, false,
         14, false, L"manifest_download_error", L"(05/20/2025)", L"", -1, 0},
        {"held back by a share of 0 %",
         [](FlashStand& m) {
             std::string manifest = StandManifest(m.m_stand.m_server.Url("/bios.bin"), Md5Of(m.m_stand.m_image));
             manifest.replace(manifest.find("<release>"), 9, "<release><rollout>0</rollout>");
             m.m_stand.m_server.Serve("/update.xml", manifest);
         },
         Mode::kQuiet, false, ExitCode::kUpToDate, false, L"outside_rollout", L"1.09", L"1.10", -1, 0},
        {"the flash tool fails", [](FlashStand& m) { m.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}, {"mode", "flashfail"}}); },
         Mode::kQuiet, false, 22, false, L"upgrade_error", L"1.09", L"1.10", 1, 0},
        {"the flash tool says it passed, then fails",
         [](FlashStand& m) { m.m_tablet.Write({{"firmware", kOldFirmware}, {"msdm", HexOfBytes(MsdmTable(kProductKey))}, {"mode", "twothings"}}); },
         Mode::kQuiet, false, 22, false, L"upgrade_error", L"1.09", L"1.10", 1, 0},
        {"an update, no restart", [](FlashStand&) {}, Mode::kQuiet, false, ExitCode::kRestartPending, true,
         L"restart_pending", L"1.09", L"1.10", -1, 0},
        {"an update with a restart", [](FlashStand&) {}, Mode::kPassive, true, ExitCode::kRestartRequested, true,
         L"restart_requested", L"1.09", L"1.10", -1, 1},
        // Started by the run-once entry of a /restart run: the key goes back and no second restart comes.
        {"the continuation of a /restart run",
         [](FlashStand& m) {
             ArrangeRestartInto(m, L"09/01/2025");
             SaveRunOnceEntry(L" /quiet /restart");
         },
         Mode::kQuiet, true, ExitCode::kUpToDate, false, L"updated", L"1.10", L"1.10", -1, 0},
    };
    std::wstring program;
    ASSERT_TRUE(FullProgramPath(program));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        c.arrange(machine);
        machine.m_start.options.quiet = true;
        machine.m_start.options.hidden = c.mode == Mode::kQuiet;
        machine.m_start.options.restart = c.restart;
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        bool windowSeen = false;
        bool sheetSeen = false;
        bool buttonSeen = false;
        // A restart question would hold the wizard open: closing by itself, it asked nothing.
        RunWizard(sheet, [&](WizardView& view) {
            EXPECT_TRUE(WaitUntil([&] {
                for (HWND window : FindProcessWindows(::GetCurrentProcessId(), L""))
                    windowSeen = windowSeen || ::IsWindowVisible(window);
                if (HWND shown = view.Sheet(); shown != nullptr && ::IsWindowVisible(shown)) {
                    sheetSeen = true;
                    for (int id : {IDC_WIZARD_BACK, IDC_WIZARD_NEXT, IDC_WIZARD_FINISH, IDCANCEL})
                        buttonSeen = buttonSeen || view.SheetButtonVisible(id);
                }
                return sheet.GetSafeHwnd() == nullptr;
            }, 60000)) << "the wizard waits";
        });
        if (c.mode == Mode::kQuiet) {
            EXPECT_FALSE(windowSeen) << "/quiet shows no window at all";
        } else {
            EXPECT_TRUE(sheetSeen) << "/passive shows the pages";
            EXPECT_FALSE(buttonSeen) << "/passive leaves nothing to press";
        }
        EXPECT_EQ(RunExitCode(sheet.Run()), c.code);
        const KeptRun last = ReadKeptRun(kLastRunKey);
        EXPECT_EQ(last.exitCode, static_cast<DWORD>(c.code)) << "what a deployment tool reads";
        EXPECT_EQ(last.result, c.result);
        EXPECT_EQ(last.installed, c.installed);
        EXPECT_EQ(last.target, c.target);
        EXPECT_EQ(last.toolExitKept, c.toolExitCode >= 0);
        if (c.toolExitCode >= 0) EXPECT_EQ(last.toolExitCode, static_cast<DWORD>(c.toolExitCode));
        EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kLastRunKey, L"FirmwareDate"),
                  c.installed == std::wstring(L"1.10") ? L"09/01/2025" : L"05/20/2025");
        EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kLastRunKey, L"ProgramVersion"), ProgramVersion());
        EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kLastRunKey, L"LogPath"), machine.m_logFolder + L"\\BiosUpgrade.log");
        // One run, one entry, the same values: a run that kept its result before the restart too.
        const std::vector<std::wstring> history = HistoryEntries();
        ASSERT_EQ(history.size(), 1u);
        const KeptRun entry = ReadKeptRun(history.front());
        EXPECT_EQ(entry.result, last.result);
        EXPECT_EQ(entry.exitCode, last.exitCode);
        EXPECT_EQ(entry.installed, last.installed);

        EXPECT_EQ(machine.m_restarts.load(), c.restarts);
        EXPECT_EQ(machine.m_tablet.Read("firmware") == Md5Of(machine.m_stand.m_image), c.flashed);
        // A flash started (written, or failed and perhaps half-written) leaves the way back.
        const bool continues = c.flashed || c.toolExitCode >= 0;
        bool present = false;
        const std::wstring runOnce = machine.RunOnce(&present);
        StartupTaskFacts task;
        EXPECT_EQ(ReadStartupTask(task), continues) << "the start-up task waits for the boot";
        if (continues) {
            // The continuation after the restart is unattended too, as the run was.
            EXPECT_EQ(runOnce, L"\"" + program + L"\" 1612 " + (c.mode == Mode::kQuiet ? L"/quiet " : L"/passive ") +
                                   (c.restart ? L"/restart" : L"/norestart"));
        } else {
            EXPECT_FALSE(present) << Narrow(runOnce);
        }
        ClearContinuationStarts();
    }
}

// Runs an unattended sheet until it has closed by itself.
void RunUnattended(CBiosSheet& sheet) {
    RunWizard(sheet, [&](WizardView&) {
        EXPECT_TRUE(WaitUntil([&] { return sheet.GetSafeHwnd() == nullptr; }, 60000)) << "the wizard waits";
    });
}

// The start-up task's continuation at boot (1612 /quiet) after an update a user started: the
// administrator's logon after it (the run-once entry's 1612) shows only its result and ends with
// its code; the start after that is a normal run. An unattended update leaves nothing for the logon,
// and a key still to come back is put back at the logon as before.
TEST(LogonAfterBoot, ShowsOnlyTheResultOfTheContinuationAtBoot) {
    const struct {
        const char* what;
        std::function<void(FlashStand&)> arrange;
        const wchar_t* result;
        int code;
        StartPages logonPages;
    } cases[] = {
        {"the key came back", [](FlashStand& m) { ArrangeRestartInto(m, L"09/01/2025"); }, L"updated",
         ExitCode::kUpToDate, StartPages::kResult},
        {"the key was lost", [](FlashStand& m) { ArrangeContinuation(m); ::DeleteFileW(m.KeyFile().c_str()); },
         L"key_lost", 25, StartPages::kResult},
        {"the old firmware still runs", [](FlashStand& m) { ArrangeRestartInto(m, L"05/20/2025"); },
         L"upgrade_not_applied", 24, StartPages::kResult},
        {"the update was unattended",
         [](FlashStand& m) {
             ArrangeRestartInto(m, L"09/01/2025");
             SaveRunOnceEntry(L" /passive /norestart");
         },
         L"updated", ExitCode::kUpToDate, StartPages::kWizard},
        {"the injection failed", [](FlashStand& m) { ArrangeContinuation(m, "injectfail"); }, L"inject_key_error", 23,
         StartPages::kContinuation},
    };
    std::wstring program;
    ASSERT_TRUE(FullProgramPath(program));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        c.arrange(machine);
        // At boot, as the start-up task starts it.
        machine.m_start.options = RunOptionsFrom(L"BiosUpgrade.exe 1612 /quiet");
        {
            CBiosSheet boot(machine.m_start);
            machine.Prepare(boot);
            RunUnattended(boot);
            EXPECT_EQ(RunExitCode(boot.Run()), c.code);
        }
        EXPECT_EQ(ReadKeptRun(kLastRunKey).result, c.result);
        bool present = false;
        const std::wstring runOnce = machine.RunOnce(&present);
        if (c.logonPages == StartPages::kWizard) EXPECT_FALSE(present) << "nothing waits for a logon: " << Narrow(runOnce);
        else EXPECT_EQ(runOnce, L"\"" + program + L"\" 1612");

        // The administrator's logon.
        machine.m_start.options = RunOptionsFrom(L"BiosUpgrade.exe 1612");
        {
            CBiosSheet logon(machine.m_start);
            machine.Prepare(logon);
            EXPECT_EQ(logon.Plan().pages, c.logonPages);
            if (c.logonPages != StartPages::kResult) {
                ClearContinuationStarts();
                continue;
            }
            EXPECT_EQ(logon.GetPageCount(), 1);
            std::wstring shown;
            bool restartOffered = true;
            RunWizard(logon, [&](WizardView& view) {
                ASSERT_TRUE(view.WaitForPage(logon.m_finishPage, 30000));
                shown = view.ControlText(logon.m_finishPage, IDC_RESULT);
                restartOffered = view.ControlVisible(logon.m_finishPage, IDC_RESTART_NOW);
                view.PressFinish();
                EXPECT_TRUE(view.WaitClosed());
            });
            const std::wstring expected = c.code == ExitCode::kUpToDate
                                              ? FormatTemplate(Text(logon, L"upgrade_success_info"), {L"1.10"})
                                              : Text(logon, c.result);
            EXPECT_EQ(shown, expected);
            EXPECT_FALSE(restartOffered);
            EXPECT_EQ(RunExitCode(logon.Run()), c.code);
        }
        // Nothing changed but what tells the next start: no tool, no run kept, no entry left.
        EXPECT_EQ(HistoryEntries().size(), 1u) << "only the run at boot is kept";
        EXPECT_EQ(ReadKeptRun(kLastRunKey).result, c.result);
        EXPECT_EQ(machine.RecordPhase(), 0u);
        machine.RunOnce(&present);
        EXPECT_FALSE(present);
        // Shown once: the next start is a normal run.
        CBiosSheet third(machine.m_start);
        machine.Prepare(third);
        EXPECT_EQ(third.Plan().pages, StartPages::kWizard);
        EXPECT_EQ(third.GetPageCount(), 6);
        ClearContinuationStarts();
    }
}

// The history keeps the last 20 runs, the oldest dropped, each run once however often it writes.
TEST(RunHistory, KeepsTheLastTwentyRuns) {
    RegistrySandbox sandbox;
    for (unsigned long long run = 1; run <= 23; ++run) {
        LastRunResult result;
        result.result = L"run " + std::to_wstring(run);
        result.runId = run;
        WriteLastRunResult(result);
        result.exitCode = 3010;  // the same run again, as it closes
        WriteLastRunResult(result);
    }
    const std::vector<std::wstring> history = HistoryEntries();
    ASSERT_EQ(history.size(), 20u);
    EXPECT_EQ(ReadKeptRun(history.front()).result, L"run 4");
    EXPECT_EQ(ReadKeptRun(history.back()).result, L"run 23");
    EXPECT_EQ(ReadKeptRun(history.back()).exitCode, 3010u);
    EXPECT_EQ(ReadKeptRun(kLastRunKey).result, L"run 23");
}
}  // namespace
