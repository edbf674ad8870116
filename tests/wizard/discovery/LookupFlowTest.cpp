// The wizard from the lookup page on, in a real window, against a real update server on
// 127.0.0.1, the real registry (sandboxed) and a battery of the test's making.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>

#include "domain/discovery/Manifest.h"
#include "domain/discovery/Rollout.h"
#include "domain/records/UpdateRecord.h"
#include "domain/retrieval/ImageVerification.h"
#include "domain/strings/FormatTemplate.h"
#include "platform/SystemFacts.h"
#include "resources/resource.h"
#include "stand-ins/TestServer.h"
#include "support/ChildProcess.h"
#include "support/Pictures.h"
#include "support/PowerSupply.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/UpdateStand.h"
#include "support/WizardDriver.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/UpdateRun.h"

namespace {
constexpr int kFinishButton = 12325;

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(LookupFlow, OfferThenNotNowEndsWithStageThree) {
    UpdateStand stand;
    ASSERT_TRUE(stand.Ready()) << stand.Problem();
    CBiosSheet sheet;
    stand.Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        EXPECT_EQ(sheet.Run().stage, Stage::kUpdateFound);
        // The installed version is named right under the new one.
        const std::wstring offer = FormatTemplate(Text(sheet, L"new_bios_desc"), {L"1.10", L"Longer battery life."});
        const size_t firstLineEnd = offer.find(L'\n');
        EXPECT_EQ(view.ControlText(sheet.m_newPage, IDC_NEW_BIOS_DESC),
                  offer.substr(0, firstLineEnd) + L"\n" + FormatTemplate(Text(sheet, L"installed_version"), {L"1.09"}) +
                      offer.substr(firstLineEnd));
        EXPECT_EQ(view.ControlText(sheet.m_newPage, IDC_UPDATE_NOW), Text(sheet, L"new_bios_imm_upgrade"));
        EXPECT_TRUE(view.Checked(sheet.m_newPage, IDC_UPDATE_NOW));
        EXPECT_TRUE(WaitUntil([&] { return view.Title() == Text(sheet, L"new_bios"); }, 3000));

        view.Click(sheet.m_newPage, IDC_NOT_NOW);
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
        EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT), Text(sheet, L"next_time_upgrade"));
        EXPECT_TRUE(view.WaitForFocusOn(kFinishButton)) << "reached from the offer";
        EXPECT_EQ(sheet.Run().stage, Stage::kPostponed);
    });
    EXPECT_FALSE(sheet.m_downloadPage.WasCreated()) << "the download page never became active";
    // The manifest was asked for with the cache-busting suffix; the image never.
    const auto targets = stand.m_server.RequestTargets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].rfind("/update.xml?skq=", 0), 0u) << targets[0];
}

TEST(LookupFlow, UpdateNowDownloadsAndVerifiesTheImage) {
    UpdateStand stand;
    ASSERT_TRUE(stand.Ready()) << stand.Problem();
    CBiosSheet sheet;
    stand.Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        view.Click(sheet.m_newPage, IDC_NOT_NOW);
        view.Click(sheet.m_newPage, IDC_UPDATE_NOW);
        view.PressNext();
        // No tools beside this program: the update page ends the run at once, so it is known by
        // having been shown, not caught while it is.
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000));
        EXPECT_EQ(view.ProgressPosition(sheet.m_downloadPage, IDC_DOWNLOAD_PROGRESS), 100);
    });
    EXPECT_TRUE(sheet.m_updatePage.WasCreated());
    EXPECT_EQ(ReadFileBytes(sheet.Run().settings.romPath), stand.m_image);
    const auto targets = stand.m_server.RequestTargets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[1].rfind("/bios.bin?skq=", 0), 0u) << targets[1];
}

TEST(LookupFlow, DownloadFailuresEndOnTheFinishPage) {
    std::string altered = StandImage();
    altered[100] ^= 1;
    const struct {
        const char* what;
        std::function<void(TestServer&)> serve;
        const wchar_t* text;
    } cases[] = {
        {"not found", [](TestServer& s) { s.ServeStatus("/bios.bin", 404); }, L"bios_download_error"},
        {"server error", [](TestServer& s) { s.ServeStatus("/bios.bin", 500); }, L"bios_download_error"},
        // Wine never returns from a reset before the whole body; the transfer's silence limit ends it.
        {"connection reset", [](TestServer& s) { s.ServeReset("/bios.bin", StandImage(), 1000); },
         L"bios_download_error"},
        // Fewer bytes than announced is a failed transfer, never a file to check.
        {"cut short", [](TestServer& s) { s.ServeTruncated("/bios.bin", StandImage(), 30000); },
         L"bios_download_error"},
        {"altered image", [altered](TestServer& s) { s.Serve("/bios.bin", altered); }, L"bios_checksum_error"},
        {"a SHA-256 of another image beside the right MD5",
         [altered](TestServer& s) {
             const std::string image = StandImage();
             s.Serve("/update.xml",
                     StandManifest(s.Url("/bios.bin"),
                                   Narrow(Md5Hex(reinterpret_cast<const BYTE*>(image.data()), image.size())),
                                   Narrow(Sha256Hex(reinterpret_cast<const BYTE*>(altered.data()), altered.size()))));
         },
         L"bios_checksum_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateStand stand;
        ASSERT_TRUE(stand.Ready()) << stand.Problem();
        c.serve(stand.m_server);
        CBiosSheet sheet;
        stand.Prepare(sheet);
        std::wstring shown;
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000));
            shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
            EXPECT_TRUE(view.WaitForFocusOn(kFinishButton)) << "reached from the download";
        });
        EXPECT_EQ(sheet.Run().stage, Stage::kFailed);
        EXPECT_FALSE(sheet.m_updatePage.WasCreated()) << "never reaches the update page";
        EXPECT_EQ(shown, Text(sheet, c.text));
    }
}

// A manifest with a SHA-256 digest beside the MD5 (the refusal of a mismatch is a row above).
TEST(LookupFlow, ImageMatchingBothDigestsIsFlashed) {
    const std::string image = StandImage();
    const auto bytes = reinterpret_cast<const BYTE*>(image.data());
    const std::string sha256 = Narrow(Sha256Hex(bytes, image.size()));
    for (const std::string& written : {sha256, Upper(sha256)}) {
        SCOPED_TRACE(written);
        UpdateStand stand;
        ASSERT_TRUE(stand.Ready()) << stand.Problem();
        stand.m_server.Serve("/update.xml",
                             StandManifest(stand.m_server.Url("/bios.bin"), Narrow(Md5Hex(bytes, image.size())), written));
        CBiosSheet sheet;
        stand.Prepare(sheet);
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
            view.PressNext();
            // No tools beside this program: the update page ends the run at once, so it is known
            // by having been shown, not caught while it is.
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000));
        });
        EXPECT_TRUE(sheet.m_updatePage.WasCreated()) << "the verified image went on to the flash";
        EXPECT_EQ(sheet.Run().offer.sha256, Widen(written));
    }
}

TEST(LookupFlow, EmptyImageUrlIsADownloadError) {
    UpdateStand stand;
    ASSERT_TRUE(stand.Ready()) << stand.Problem();
    stand.m_server.Serve("/update.xml", StandManifest(L"", "00"));
    CBiosSheet sheet;
    stand.Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000));
        EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT), Text(sheet, L"bios_download_error"));
    });
}

TEST(LookupFlow, LookupEndsEarly) {
    const std::wstring latestWith = L"current_bios_version_is_latest";
    const struct {
        const char* what;
        std::function<void(UpdateStand&, CBiosSheet&)> arrange;
        Stage stage;
        const wchar_t* text;
        const wchar_t* name;  // fills the text's %s when given
    } cases[] = {
        {"battery at 29 % off mains", [](UpdateStand&, CBiosSheet&) { SetMachinePower(false, 29); }, Stage::kFailed,
         L"low_30_power", nullptr},
        {"battery at 9 % on mains", [](UpdateStand&, CBiosSheet&) { SetMachinePower(true, 9); }, Stage::kFailed,
         L"low_10_power", nullptr},
        {"no network", [](UpdateStand&, CBiosSheet&) { SystemFacts::Testing::SetNetworkAlive(0); }, Stage::kFailed,
         L"no_internet", nullptr},
        // Nothing known about updates is a failure, never "the latest".
        {"server unreachable",
         [](UpdateStand&, CBiosSheet& sheet) { sheet.Run().settings.xmlUrl = L"http://127.0.0.1:9/update.xml"; }, Stage::kFailed,
         L"manifest_download_error", nullptr},
        {"manifest not found", [](UpdateStand& s, CBiosSheet&) { s.m_server.ServeStatus("/update.xml", 404); },
         Stage::kFailed, L"manifest_download_error", nullptr},
        {"manifest that is no XML", [](UpdateStand& s, CBiosSheet&) { s.m_server.Serve("/update.xml", "<html>busy"); },
         Stage::kFailed, L"manifest_download_error", nullptr},
        {"a table without the manifest's text",
         [](UpdateStand& s, CBiosSheet& sheet) {
             s.m_server.ServeStatus("/update.xml", 500);
             std::string table = ReadFileBytes(TestProgramFolder() + L"\\default.xml");
             const size_t at = table.find("<string name=\"manifest_download_error\"");
             table.erase(at, table.find("</string>", at) + 9 - at);
             sheet.LoadStringTable(s.m_folder.Write(L"table.xml", table));
         },
         Stage::kFailed, L"no_internet", nullptr},
        // A manifest that is read but offers nothing for this tablet still says "latest".
        {"an empty manifest", [](UpdateStand& s, CBiosSheet&) { s.m_server.Serve("/update.xml", "<update/>"); },
         Stage::kUpToDate, latestWith.c_str(), L"(05/20/2025)"},
        {"installed date unreadable",
         [](UpdateStand&, CBiosSheet&) { DeleteRegValue(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate"); },
         Stage::kFailed, L"no_current_bios_version", nullptr},
        {"already the latest",
         [](UpdateStand&, CBiosSheet&) {
             WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", L"09/01/2025");
         },
         Stage::kUpToDate, latestWith.c_str(), L"1.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateStand stand;
        ASSERT_TRUE(stand.Ready()) << stand.Problem();
        CBiosSheet sheet;
        stand.Prepare(sheet);
        c.arrange(stand, sheet);
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000));
            const std::wstring text = Text(sheet, c.text);
            EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT),
                      c.name != nullptr ? FormatTemplate(text, {c.name}) : text);
            EXPECT_FALSE(view.ControlVisible(sheet.m_finishPage, IDC_RESTART_NOW));
            EXPECT_TRUE(view.WaitForFocusOn(kFinishButton)) << "reached from the lookup";
        });
        EXPECT_EQ(sheet.Run().stage, c.stage);
        EXPECT_FALSE(sheet.m_newPage.WasCreated());
    }
}

// A staged release in the wizard: this tablet's bucket against the release's share. Outside it the
// tablet has nothing to take ("latest"); the fleet's record names the share and the bucket.
TEST(LookupFlow, StagedReleaseOfferedOnlyInsideItsShare) {
    const std::wstring guid = L"3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    const int bucket = RolloutBucket(guid, L"1.10");
    ASSERT_GT(bucket, 0);
    ASSERT_LT(bucket, 99);
    const struct {
        const char* what;
        int share;
        bool offered;
    } cases[] = {
        {"pulled", 0, false},
        {"at the bucket", bucket, false},
        {"one past the bucket", bucket + 1, true},
        {"every tablet", 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateStand stand;
        ASSERT_TRUE(stand.Ready()) << stand.Problem();
        WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", guid);
        const std::string image = StandImage();
        std::string manifest =
            StandManifest(stand.m_server.Url("/bios.bin"), Narrow(Md5Hex(reinterpret_cast<const BYTE*>(image.data()), image.size())));
        manifest.insert(manifest.find("</md5>") + 6, "<rollout>" + std::to_string(c.share) + "</rollout>");
        stand.m_server.Serve("/update.xml", manifest);
        CBiosSheet sheet;
        stand.Prepare(sheet);
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            if (c.offered) {
                ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
                EXPECT_EQ(sheet.Run().stage, Stage::kUpdateFound);
                view.PressCancel();
            } else {
                ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000));
                EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT),
                          FormatTemplate(Text(sheet, L"current_bios_version_is_latest"), {L"1.09"}));
                EXPECT_EQ(sheet.Run().stage, Stage::kUpToDate);
                view.PressFinish();
            }
            EXPECT_TRUE(view.WaitClosed());
        });
        DWORD share = 0xFFFFFFFF, place = 0xFFFFFFFF;
        EXPECT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, kLastRunKey, L"RolloutShare", share));
        EXPECT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, kLastRunKey, L"RolloutBucket", place));
        EXPECT_EQ(share, static_cast<DWORD>(c.share));
        EXPECT_EQ(place, static_cast<DWORD>(bucket));
        if (!c.offered) {
            // Nothing to take for now, but not "up to date": the release waits for this tablet.
            EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kLastRunKey, L"Result"), L"outside_rollout");
            EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, kLastRunKey, L"TargetVersion"), L"1.10");
            DWORD exitCode = 0xFFFFFFFF;
            EXPECT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, kLastRunKey, L"ExitCode", exitCode));
            EXPECT_EQ(exitCode, 0u);
        }
    }
}

// A folder or a file someone made where the download folder goes: a lookup that gets as far as
// the manifest moves it aside whole, makes its own, goes on, and Finish deletes its own; a run that
// ends before (no network) touches neither. (Under Wine no folder counts as the program's own.)
TEST(LookupFlow, AFolderInTheWayIsMovedAsideAndOnlyTheRunsOwnGoes) {
    const auto noNetwork = [](UpdateStand&) { SystemFacts::Testing::SetNetworkAlive(0); };
    const auto latest = [](UpdateStand&) {
        WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", L"09/01/2025");
    };
    const struct {
        const char* what;
        std::function<void(UpdateStand&)> arrange;
        bool file;
        bool reachesTheManifest;
        Stage stage;
    } cases[] = {
        {"no network", noNetwork, false, false, Stage::kFailed},
        {"manifest not found", [](UpdateStand& s) { s.m_server.ServeStatus("/update.xml", 404); }, false, true,
         Stage::kFailed},
        {"already the latest", latest, false, true, Stage::kUpToDate},
        {"a file, no network", noNetwork, true, false, Stage::kFailed},
        {"a file, already the latest", latest, true, true, Stage::kUpToDate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateStand stand;
        ASSERT_TRUE(stand.Ready()) << stand.Problem();
        CBiosSheet sheet;
        stand.Prepare(sheet);
        c.arrange(stand);
        const std::wstring download = sheet.Run().settings.localDir;
        // What the user made, as a path below the download folder's place.
        std::wstring notes = L"\\notes.txt";
        if (c.file) {
            TempFolderWriteTo(stand.m_folder.Path(), L"download", "someone's notes");
            notes.clear();
        } else {
            ASSERT_TRUE(::CreateDirectoryW(download.c_str(), nullptr));
            TempFolderWriteTo(download, L"notes.txt", "someone's notes");
        }
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000));
            view.PressFinish();
            EXPECT_TRUE(view.WaitClosed());
        });
        EXPECT_EQ(sheet.Run().stage, c.stage) << "the run goes on";
        std::vector<std::wstring> beside;
        for (const std::wstring& name : FolderEntries(stand.m_folder.Path()))
            if (name.rfind(L"download.old-", 0) == 0) beside.push_back(name);
        if (c.reachesTheManifest) {
            EXPECT_FALSE(FileExists(download)) << "the run's own folder is left";
            ASSERT_EQ(beside.size(), 1u);
            EXPECT_EQ(ReadFileBytes(stand.m_folder.File(beside[0] + notes)), "someone's notes");
        } else {
            EXPECT_TRUE(beside.empty());
            EXPECT_EQ(ReadFileBytes(download + notes), "someone's notes");
        }
    }
}

// A banner refresh that is due runs first in the lookup, and the new picture is on screen from then on.
TEST(LookupFlow, RefreshedBannerIsShown) {
    UpdateStand stand;
    ASSERT_TRUE(stand.Ready()) << stand.Problem();
    DeleteRegValue(HKEY_CURRENT_USER, ProfileKey(ThisProgramName(), L"BiosUpgrade"), L"Image Update Time");
    stand.m_server.Serve("/banner.bmp", TwoColourBmp(40, 20, RGB(255, 0, 0), RGB(0, 0, 255)));
    const std::wstring picture = stand.m_folder.File(L"banner_online.bmp");
    // The shipped table, with the refresh pointed at the test server and a picture of the test's own.
    std::string table = ReadFileBytes(TestProgramFolder() + L"\\default.xml");
    ReplaceTableEntry(table, "internet_image_url", TableValue(stand.m_server.Url("/banner.bmp")));
    ReplaceTableEntry(table, "internet_image", TableValue(L"banner_online.bmp"));

    CBiosSheet sheet;
    stand.Prepare(sheet);
    sheet.Run().settings.programFolder = stand.m_folder.Path();
    sheet.LoadStringTable(stand.m_folder.Write(L"table.xml", table));
    sheet.ChooseBannerPicture();
    COLORREF left = 0;  // at either end of the picture's middle row
    COLORREF right = 0;
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        // The wide picture lies across the middle of the tall frame, its aspect kept.
        RECT frame = {};
        ::GetClientRect(sheet.m_newPage.GetDlgItem(IDC_BANNER), &frame);
        left = view.WaitForPixel(sheet.m_newPage, IDC_BANNER, 2, frame.bottom / 2, RGB(255, 0, 0));
        right = view.WaitForPixel(sheet.m_newPage, IDC_BANNER, -3, frame.bottom / 2, RGB(0, 0, 255));
    });
    EXPECT_EQ(left, RGB(255, 0, 0));
    EXPECT_EQ(right, RGB(0, 0, 255));
    EXPECT_TRUE(::GetFileAttributesW(picture.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    const auto targets = stand.m_server.RequestTargets();
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(targets[0].rfind("/banner.bmp?skq=", 0), 0u) << "the refresh comes before the manifest";
}

// Closing the wizard while a transfer runs: the transfer is aborted, the worker ends, and the
// wizard goes at once instead of waiting for the whole file or for a server that never answers.
TEST(LookupFlow, CancelDuringATransfer) {
    const struct {
        const char* what;
        std::function<void(TestServer&)> serve;
        bool toDownloadPage;
        size_t ownRequest;      // this row's transfer is the server's n-th request
        bool bodyFlows;         // its progress shows on the page's bar before the cancel
    } cases[] = {
        {"manifest arriving slowly",
         [](TestServer& s) { s.ServeSlowly("/update.xml", std::string(kMaxManifestBytes, ' '), 4096, 50); }, false, 1,
         true},
        {"manifest server silent", [](TestServer& s) { s.ServeStalled("/update.xml"); }, false, 1, false},
        {"image arriving slowly",
         [](TestServer& s) { s.ServeSlowly("/bios.bin", std::string(8 * 1024 * 1024, 'x'), 4096, 50); }, true, 2,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateStand stand;
        ASSERT_TRUE(stand.Ready()) << stand.Problem();
        c.serve(stand.m_server);
        CBiosSheet sheet;
        stand.Prepare(sheet);
        // The silent server must be ended by the close, not by the silence limit.
        sheet.Run().settings.transferSilenceLimitMs = 60000;
        DWORD closedAfter = 0;
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            if (c.toDownloadPage) {
                ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
                view.PressNext();
            }
            ASSERT_TRUE(stand.m_server.WaitForRequests(c.ownRequest, 20000));
            if (c.bodyFlows) {
                const CPropertyPage& page = c.toDownloadPage ? static_cast<const CPropertyPage&>(sheet.m_downloadPage)
                                                             : sheet.m_lookupPage;
                const int bar = c.toDownloadPage ? IDC_DOWNLOAD_PROGRESS : IDC_LOOKUP_PROGRESS;
                const int before = c.toDownloadPage ? 0 : 33;
                ASSERT_TRUE(WaitUntil([&] {
                    const int at = view.ProgressPosition(page, bar);
                    return at > before && at < 100;
                }, 20000)) << "the transfer's progress never showed";
            }
            const DWORD start = ::GetTickCount();
            view.PressCancel();
            EXPECT_TRUE(view.WaitClosed(15000));
            closedAfter = ::GetTickCount() - start;
        });
        EXPECT_LT(closedAfter, 10000u);
        EXPECT_FALSE(sheet.m_updatePage.WasCreated());
        EXPECT_FALSE(sheet.m_finishPage.WasCreated()) << "nothing ran on after the close";
    }
}
}  // namespace
