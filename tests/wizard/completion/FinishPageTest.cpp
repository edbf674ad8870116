// The finish page in a real window: what it says for each way a run can end, the restart choice,
// and what Finish does: the download folder goes, and the restart is asked for when chosen.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "domain/discovery/VersionDecision.h"
#include "domain/files/DownloadFolder.h"
#include "domain/files/RunLog.h"
#include "domain/strings/FormatTemplate.h"
#include "platform/SystemFacts.h"
#include "resources/resource.h"
#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/UserPlanted.h"
#include "support/WizardDriver.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/Messages.h"
#include "wizard/sheet/UpdateRun.h"

namespace {
constexpr int kBack = 12323;

// Restart requests are caught, never carried out: under Wine one ends every window of the prefix.
class CaughtRestarts {
public:
    CaughtRestarts() {
        SystemFacts::Testing::OnRestartRequest([this](UINT, DWORD) {
            ++m_count;
            return true;
        });
    }
    ~CaughtRestarts() { SystemFacts::Testing::OnRestartRequest([](UINT, DWORD) { return false; }); }
    int Count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
};

TEST(FinishPage, SaysHowTheRunEnded) {
    const struct {
        const char* what;
        Stage stage;
        std::function<void(CBiosSheet&)> arrange;
        std::function<std::wstring(const CBiosSheet&)> text;
        bool restartOffered;
    } cases[] = {
        {"no network", Stage::kFailed, [](CBiosSheet& s) { s.Run().outcome = Outcome::kNoInternet; },
         [](const CBiosSheet& s) { return Text(s, L"no_internet"); }, false},
        {"update later", Stage::kPostponed, [](CBiosSheet& s) { s.Run().outcome = Outcome::kNextTimeUpgrade; },
         [](const CBiosSheet& s) { return Text(s, L"next_time_upgrade"); }, false},
        // A retry ends over a firmware that may be half-written: never "nothing has been changed".
        {"a retry with no network", Stage::kFailed,
         [](CBiosSheet& s) {
             s.Run().start = StartKind::kRetry;
             s.Run().outcome = Outcome::kNoInternet;
         },
         [](const CBiosSheet& s) { return Text(s, L"no_internet_unfinished"); }, false},
        {"a retry put off", Stage::kPostponed,
         [](CBiosSheet& s) {
             s.Run().start = StartKind::kRetry;
             s.Run().outcome = Outcome::kNextTimeUpgrade;
         },
         [](const CBiosSheet& s) { return Text(s, L"next_time_upgrade_unfinished"); }, false},
        {"an update under way that only the service centre can finish", Stage::kFailed,
         [](CBiosSheet& s) { s.Run().outcome = Outcome::kUnfinishableUpdate; },
         [](const CBiosSheet& s) { return Text(s, L"update_unfinishable"); }, false},
        {"latest, version known", Stage::kUpToDate, [](CBiosSheet& s) { s.Run().installed.version = L"1.10"; },
         [](const CBiosSheet& s) { return FormatTemplate(Text(s, L"current_bios_version_is_latest"), {L"1.10"}); },
         false},
        {"latest, only the date known", Stage::kUpToDate, [](CBiosSheet& s) { s.Run().installed.date = L"09/01/2025"; },
         [](const CBiosSheet& s) {
             return FormatTemplate(Text(s, L"current_bios_version_is_latest"), {L"(09/01/2025)"});
         },
         false},
        {"latest, an earlier run knew the version", Stage::kUpToDate,
         [](CBiosSheet& s) {
             SaveRecordedBiosInfo(RecordedBiosInfoKey(), L"09/01/2025", L"1.10");
             s.Run().installed.date = L"09/01/2025";
         },
         [](const CBiosSheet& s) { return FormatTemplate(Text(s, L"current_bios_version_is_latest"), {L"1.10"}); },
         false},
        {"latest, nothing known", Stage::kUpToDate, [](CBiosSheet&) {},
         [](const CBiosSheet& s) { return FormatTemplate(Text(s, L"current_bios_version_is_latest"), {L""}); }, false},
        {"success after the continuation run", Stage::kImageWritten, [](CBiosSheet& s) { s.Run().offer.target = L"1.10"; },
         [](const CBiosSheet& s) { return FormatTemplate(Text(s, L"upgrade_success_info"), {L"1.10"}); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox registry;
        CBiosSheet sheet;
        c.arrange(sheet);
        sheet.Run().stage = c.stage;
        std::wstring shown;
        RunWizard(sheet, [&](WizardView& view) {
            view.Post(view.Sheet(), WM_STEP_DONE, static_cast<WPARAM>(Step::kFinish), 0);
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
            shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
            EXPECT_EQ(view.ControlVisible(sheet.m_finishPage, IDC_RESTART_NOW), c.restartOffered);
            EXPECT_EQ(view.ControlVisible(sheet.m_finishPage, IDC_RESTART_LATER), c.restartOffered);
            EXPECT_EQ(view.Checked(sheet.m_finishPage, IDC_RESTART_NOW), c.restartOffered);
            EXPECT_FALSE(view.SheetButtonVisible(IDCANCEL));
            EXPECT_FALSE(view.SheetButtonVisible(kBack));
        });
        EXPECT_EQ(shown, c.text(sheet));
    }
}

// Finish removes the download folder that the run made ready, with everything in it, and asks for
// the restart only when "restart now" is chosen.
TEST(FinishPage, FinishCleansUpAndRestartsWhenChosen) {
    const struct {
        const char* what;
        Stage stage;
        bool chooseLater;
        int restarts;
    } cases[] = {
        {"an early end", Stage::kFailed, false, 0},
        {"success, restart now", Stage::kImageWritten, false, 1},
        {"success, restart later", Stage::kImageWritten, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox registry;
        CaughtRestarts restarts;
        TempFolder folder;
        CBiosSheet sheet;
        sheet.Run().settings.localDir = folder.File(L"download");
        ASSERT_TRUE(PrepareDownloadFolder(sheet.Run().settings.localDir, FolderIdentity(), sheet.Run().downloadFolder));
        const std::wstring image = TempFolderWriteTo(sheet.Run().settings.localDir, L"bios_rom_8m.bin", "image");
        ::SetFileAttributesW(image.c_str(), FILE_ATTRIBUTE_READONLY);
        const std::wstring sub = sheet.Run().settings.localDir + L"\\sub";
        ::CreateDirectoryW(sub.c_str(), nullptr);
        ::SetFileAttributesW(TempFolderWriteTo(sub, L"hidden.txt", "x").c_str(), FILE_ATTRIBUTE_HIDDEN);
        sheet.Run().stage = c.stage;
        RunWizard(sheet, [&](WizardView& view) {
            view.Post(view.Sheet(), WM_STEP_DONE, static_cast<WPARAM>(Step::kFinish), 0);
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
            if (c.chooseLater) view.Click(sheet.m_finishPage, IDC_RESTART_LATER);
            view.PressFinish();
            EXPECT_TRUE(view.WaitClosed());
        });
        EXPECT_FALSE(FileExists(sheet.Run().settings.localDir)) << "the download folder is gone";
        EXPECT_TRUE(FileExists(folder.Path()));
        EXPECT_EQ(restarts.Count(), c.restarts);
    }
}

// A run that ended before it made the download folder ready (device, power or network) leaves a
// folder of that name alone unless it is the program's own: someone else's is not emptied. (Under
// Wine no folder counts as the program's own; on Windows one an earlier run made would go.)
TEST(FinishPage, LeavesAFolderTheRunNeverPrepared) {
    RegistrySandbox registry;
    CaughtRestarts restarts;
    TempFolder folder;
    CBiosSheet sheet;
    const std::wstring download = folder.File(L"download");
    sheet.Run().settings.localDir = download;
    ASSERT_TRUE(::CreateDirectoryW(download.c_str(), nullptr));
    TempFolderWriteTo(download, L"notes.txt", "someone's notes");
    ASSERT_TRUE(::CreateDirectoryW((download + L"\\sub").c_str(), nullptr));
    TempFolderWriteTo(download + L"\\sub", L"photo.jpg", "someone's photo");
    sheet.Run().stage = Stage::kFailed;
    sheet.Run().outcome = Outcome::kNoInternet;
    RunWizard(sheet, [&](WizardView& view) {
        view.Post(view.Sheet(), WM_STEP_DONE, static_cast<WPARAM>(Step::kFinish), 0);
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
        view.PressFinish();
        EXPECT_TRUE(view.WaitClosed());
    });
    EXPECT_EQ(ReadFileBytes(download + L"\\notes.txt"), "someone's notes");
    EXPECT_EQ(ReadFileBytes(download + L"\\sub\\photo.jpg"), "someone's photo");
}

// A user who may rename a folder on the way swaps it, while the wizard waits, for a link or a
// folder of his own that leads to a victim's folder of the same name. Finish deletes the folder
// the run made ready, wherever it is now, and nothing of the victim's. After the restart the
// record finds the folder by its identity: one no longer at its path is left, and the log says so.
// (Windows refuses to rename a folder while the run holds one inside it; Wine lets it happen.)
// Wine opens names in a held folder, and removes what it deletes, by the folder's old path, which
// now leads to the victim's: there only the identity checks keep the victim's files, and the run's
// own stay where they went.
TEST(FinishPage, ASwappedParentLeadsTheDeletionNowhereElse) {
    const struct {
        const char* what;
        bool link;          // else another folder
        bool afterRestart;  // else held by this run
    } cases[] = {
        {"held, a link in the parent's place", true, false},
        {"held, another folder in the parent's place", false, false},
        {"recorded, a link in the parent's place", true, true},
        {"recorded, another folder in the parent's place", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox registry;
        CaughtRestarts restarts;
        TempFolder folder;
        const std::wstring logBefore = RunLogTesting::SetFolder(folder.File(L"log"));
        const std::wstring parent = folder.File(L"parent");
        ASSERT_TRUE(::CreateDirectoryW(parent.c_str(), nullptr));
        const std::wstring download = parent + L"\\download";
        CBiosSheet sheet;
        UpdateRun& run = sheet.Run();
        run.settings.localDir = download;
        run.stage = Stage::kImageWritten;
        run.offer.target = L"1.10";
        UniqueHandle prepared;
        ASSERT_TRUE(PrepareDownloadFolder(download, FolderIdentity(), prepared));
        TempFolderWriteTo(download, L"bios_rom_8m.bin", "image");
        if (c.afterRestart) {
            FolderIdentity identity;
            ASSERT_TRUE(ReadFolderIdentity(prepared.Get(), identity));
            prepared.Reset();
            run.continuationRun = true;
            run.record.downloadFolder = download;
            run.record.downloadFolderVolume = identity.volumeSerial;
            run.record.downloadFolderId = identity.fileId;
        } else {
            run.downloadFolder = std::move(prepared);
        }

        const std::wstring moved = folder.File(L"moved");
        if (!::MoveFileW(parent.c_str(), moved.c_str())) {
            EXPECT_FALSE(c.afterRestart) << "nothing holds the folder: the parent can be renamed";
            RunLogTesting::SetFolder(logBefore);
            continue;
        }
        const std::wstring victim = folder.File(L"victim");
        ASSERT_TRUE(::CreateDirectoryW(victim.c_str(), nullptr));
        std::wstring victimsFolder = victim + L"\\download";
        if (c.link) {
            ASSERT_TRUE(PlantFolderLink(parent, victim));
        } else {
            ASSERT_TRUE(::CreateDirectoryW(parent.c_str(), nullptr));
            victimsFolder = download;
        }
        ASSERT_TRUE(::CreateDirectoryW(victimsFolder.c_str(), nullptr));
        TempFolderWriteTo(victimsFolder, L"photo.jpg", "someone's photo");
        TempFolderWriteTo(victimsFolder, L"bios_rom_8m.bin", "someone's file of the image's name");

        RunWizard(sheet, [&](WizardView& view) {
            view.Post(view.Sheet(), WM_STEP_DONE, static_cast<WPARAM>(Step::kFinish), 0);
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
            view.Click(sheet.m_finishPage, IDC_RESTART_LATER);
            view.PressFinish();
            EXPECT_TRUE(view.WaitClosed());
        });
        EXPECT_EQ(ReadFileBytes(victimsFolder + L"\\photo.jpg"), "someone's photo");
        EXPECT_EQ(ReadFileBytes(victimsFolder + L"\\bios_rom_8m.bin"), "someone's file of the image's name");
        const std::string log = ReadFileBytes(folder.File(L"log\\BiosUpgrade.log"));
        if (c.afterRestart) {
            EXPECT_EQ(ReadFileBytes(moved + L"\\download\\bios_rom_8m.bin"), "image") << "what cannot be had is left";
            EXPECT_NE(log.find("is not deleted"), std::string::npos) << log;
        }
        RunLogTesting::SetFolder(logBefore);
    }
}

// The restart choices speak the table's language; a table from before their entries keeps the
// dialog template's texts.
TEST(FinishPage, TheRestartChoicesComeFromTheTable) {
    const std::wstring templateNow = L"\u7ACB\u5373\u91CD\u65B0\u542F\u52A8\u3002";
    const std::wstring templateLater = L"\u7A0D\u540E\u518D\u542F\u52A8\u3002";
    for (const bool withEntries : {true, false}) {
        SCOPED_TRACE(withEntries ? "the shipped table" : "a table without the entries");
        RegistrySandbox registry;
        TempFolder folder;
        CBiosSheet sheet;
        std::wstring now = templateNow;
        std::wstring later = templateLater;
        if (withEntries) {
            now = Text(sheet, L"restart_now");
            later = Text(sheet, L"restart_later");
            EXPECT_LT(now.find(L'&') + 1, now.size()) << "an access key";
            EXPECT_LT(later.find(L'&') + 1, later.size()) << "an access key";
        } else {
            std::string xml = ReadFileBytes(TestProgramFolder() + L"\\" + sheet.StringTableFile());
            for (const char* name : {"restart_now", "restart_later"}) {
                const size_t at = xml.find(std::string("<string name=\"") + name + "\"");
                ASSERT_NE(at, std::string::npos) << name;
                xml.erase(at, xml.find('\n', at) + 1 - at);
            }
            sheet.LoadStringTable(folder.Write(L"table.xml", xml));
            ASSERT_TRUE(sheet.IsStringTableLoaded());
        }
        sheet.Run().stage = Stage::kImageWritten;
        sheet.Run().offer.target = L"1.10";
        sheet.Run().settings.localDir = folder.File(L"download");
        RunWizard(sheet, [&](WizardView& view) {
            view.Post(view.Sheet(), WM_STEP_DONE, static_cast<WPARAM>(Step::kFinish), 0);
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
            EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESTART_NOW), now);
            EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESTART_LATER), later);
        });
    }
}

// Closing the wizard any other way skips the clean-up and the restart.
TEST(FinishPage, ClosingWithoutFinishLeavesTheFolder) {
    RegistrySandbox registry;
    CaughtRestarts restarts;
    TempFolder folder;
    CBiosSheet sheet;
    sheet.Run().settings.localDir = folder.File(L"download");
    ::CreateDirectoryW(sheet.Run().settings.localDir.c_str(), nullptr);
    sheet.Run().stage = Stage::kImageWritten;
    RunWizard(sheet, [&](WizardView& view) {
        view.Post(view.Sheet(), WM_STEP_DONE, static_cast<WPARAM>(Step::kFinish), 0);
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
        view.Post(view.Sheet(), WM_CLOSE, 0, 0);
        EXPECT_TRUE(view.WaitClosed());
    });
    EXPECT_TRUE(FileExists(sheet.Run().settings.localDir));
    EXPECT_EQ(restarts.Count(), 0);
}
}  // namespace
