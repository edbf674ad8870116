// What a careful updater does beyond the flash, in a real window with the stand-in tools: the
// system drive's encryption suspended before the flash (or no flash), the new firmware proven to
// run after the restart, the run log of a whole update, and the unattended mode's exit codes.
// Runs through tests/support/with-power-supply.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "domain/discovery/VersionDecision.h"
#include "domain/files/ProgramFolder.h"
#include "domain/records/Continuation.h"
#include "domain/records/RunMode.h"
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

// Unattended: no click, no question, and an exit code that says how the run ended.
TEST(QuietRun, EndsWithItsExitCodeWithoutAClick) {
    const struct {
        const char* what;
        std::function<void(FlashStand&)> arrange;
        bool restart;
        int code;
        bool flashed;
    } cases[] = {
        {"up to date", [](FlashStand&) { SetInstalledDate(L"09/01/2025"); }, false, ExitCode::kUpToDate, false},
        {"a download failure", [](FlashStand& m) { m.m_stand.m_server.ServeStatus("/bios.bin", 404); }, false, 17,
         false},
        {"an update, no restart", [](FlashStand&) {}, false, ExitCode::kRestartPending, true},
        {"an update with a restart", [](FlashStand&) {}, true, ExitCode::kRestartRequested, true},
        {"the continuation with a restart", [](FlashStand& m) { ArrangeContinuation(m); }, true,
         ExitCode::kRestartRequested, false},
    };
    std::wstring program;
    ASSERT_TRUE(FullProgramPath(program));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashStand machine;
        ASSERT_TRUE(machine.Ready()) << machine.m_stand.Problem();
        c.arrange(machine);
        machine.m_start.options = RunOptions{true, c.restart, false, {}};
        CBiosSheet sheet(machine.m_start);
        machine.Prepare(sheet);
        // A restart question would hold the wizard open: closing by itself, it asked nothing.
        RunWizard(sheet, [&](WizardView& view) { EXPECT_TRUE(view.WaitClosed(60000)) << "the wizard waits"; });
        EXPECT_EQ(RunExitCode(sheet.Run().stage, sheet.Run().outcome, sheet.Run().restartRequested), c.code);
        DWORD kept = 0;
        EXPECT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, kLastRunKey, L"ExitCode", kept));
        EXPECT_EQ(kept, static_cast<DWORD>(c.code)) << "what a deployment tool reads";
        EXPECT_EQ(machine.m_restarts.load(), c.restart ? 1 : 0);
        EXPECT_EQ(machine.m_tablet.Read("firmware") == Md5Of(machine.m_stand.m_image), c.flashed);
        if (c.flashed) {
            // The continuation after the restart is unattended too.
            bool present = false;
            EXPECT_EQ(machine.RunOnce(&present),
                      L"\"" + program + L"\" 1612 /quiet " + (c.restart ? L"/restart" : L"/norestart"));
        }
    }
}
}  // namespace
