// The wizard from the lookup page on, in a real window, against a real update server on
// 127.0.0.1, the real registry (sandboxed) and a battery of the test's making.
#include <gtest/gtest.h>

#include <ctime>

#include "app/BiosSheet.h"
#include "platform/SystemFacts.h"
#include "resources/resource.h"
#include "retrieval/ImageVerification.h"
#include "stand-ins/TestServer.h"
#include "strings/FormatTemplate.h"
#include "support/ChildProcess.h"
#include "support/Pictures.h"
#include "support/PowerSupply.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "support/WizardDriver.h"

namespace {
// Each test runs the real sheet while a callback plays the user: it presses buttons, waits for
// pages and compares the controls with the sheet's own strings. The fixture supplies what the
// lookup reads, namely battery state, board and BIOS values in the registry, and a server with a
// manifest and an image whose MD5 match. A test changes one of these to steer the wizard to
// another end. SetUp must come before Prepare, and Prepare before RunWizard, because the sheet
// takes its addresses and paths from its members. The page reached, the stage number and the
// server's list of requests then show which way the run went.
const wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";

// The bytes follow from their index alone, so every call returns the same 64 KiB image and a test
// can damage a copy of its own while the manifest still describes the intact one.
std::string Image() {
    std::string bytes(64 * 1024, '\0');
    // For example, byte 1 is 7919 >> 3 = 989, of which the low eight bits, 0xDD, are kept.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

// The lookup takes two steps through this text. The installed release date is matched with a map
// entry to get a version, so 05/20/2025 gives 1.09, and the version element with that "current"
// value holds the release to offer. Callers choose the address and the MD5, which lets a test
// publish a release without an address.
std::string Manifest(const std::wstring& imageUrl, const std::string& md5) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update>\n"
           "  <map date=\"05/20/2025\" ver=\"1.09\"/>\n"
           "  <map date=\"09/01/2025\" ver=\"1.10\"/>\n"
           "  <device latestversion=\"1.10\">\n"
           "    <version current=\"1.09\" dest=\"1.10\">\n"
           "      <release>\n"
           "        <url>" + Narrow(imageUrl) + "</url>\n"
           "        <md5>" + md5 + "</md5>\n"
           "        <description language=\"en\">Longer battery life.</description>\n"
           "        <description language=\"zh\">\xE6\x9B\xB4\xE9\x95\xBF\xE7\x9A\x84\xE7\x94\xB5\xE6\xB1\xA0\xE7\xBB\xAD\xE8\x88\xAA\xE3\x80\x82</description>\n"
           "      </release>\n"
           "    </version>\n"
           "  </device>\n"
           "</update>\n";
}

// Expected texts are read from the sheet's string table instead of being written out here, so a
// change of wording in the table does not break the tests.
std::wstring Text(const CBiosSheet& sheet, const wchar_t* name) {
    std::wstring value;
    sheet.LookupString(name, value);
    return value;
}

// GoogleTest builds a new fixture for each test, but the table-driven tests run many cases on one
// fixture and call SetUp again where a case must not inherit the changes of the one before.
// Prepare and the members are public because the case tables hold lambdas that reach the server
// through a plain reference to this class, which protected access would not allow from a derived
// test.
class LookupFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Mains power and 80 % keep the battery checks out of the way; a test about low battery
        // sets its own values afterwards.
        ASSERT_TRUE(SetMachinePower(true, 80)) << "run through tests/support/with-power-supply.sh (ctest does)";
        ASSERT_TRUE(m_server.IsListening());
        WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BaseBoardManufacturer", L"MORVANE");
        WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BaseBoardProduct", L"vOXA");
        // This date belongs to version 1.09 in the manifest, so by default an update to 1.10 is on
        // offer.
        WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", L"05/20/2025");
        // The banner was refreshed just now: no refresh from the shipped (outside) address.
        WriteRegDword(HKEY_CURRENT_USER, ProfileKey(ThisProgramName(), L"BiosUpgrade"), L"Image Update Time",
                      static_cast<DWORD>(std::time(nullptr)));
        // The image must be set before the manifest is built, since the manifest carries its MD5.
        // The copy is kept to compare with the downloaded file.
        m_image = Image();
        m_server.Serve("/bios.bin", m_image);
        m_server.Serve("/update.xml", Manifest(m_server.Url("/bios.bin"), Narrow(Md5Hex(
            reinterpret_cast<const BYTE*>(m_image.data()), m_image.size()))));
    }
    // The forced network state is not part of the fixture, so without this the "no network" case
    // would carry over into later cases and tests.
    void TearDown() override { SystemFacts::Testing::SetNetworkAlive(-1); }

public:

    // The sheet of a normal run, pointed at the test server and a download folder of its own.
    void Prepare(CBiosSheet& sheet) const {
        sheet.m_xmlUrl = m_server.Url("/update.xml");
        sheet.m_localDir = m_folder.File(L"download");
        // The image path is built from the download folder set just above, so both must be changed
        // together.
        sheet.m_romPath = sheet.m_localDir + L"\\bios_rom_8m.bin";
    }

    // Members are built in this order and destroyed in reverse, so the registry sandbox is in
    // place before the others exist and goes last.
    RegistrySandbox m_registry;
    TempFolder m_folder;
    TestServer m_server;
    std::string m_image;
};

TEST_F(LookupFlowTest, OfferThenNotNowEndsWithStageThree) {
    CBiosSheet sheet;
    Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        // Inside the callback a failed ASSERT leaves only the callback; the checks after RunWizard
        // still run.
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        // 4 is the stage while an update is on offer; choosing "not now" turns it into 3.
        EXPECT_EQ(sheet.m_stage, 4);
        // The template is filled with the new version first and the manifest's English description
        // second.
        EXPECT_EQ(view.ControlText(sheet.m_newPage, IDC_NEW_BIOS_DESC),
                  FormatTemplate(Text(sheet, L"new_bios_desc"), {L"1.10", L"Longer battery life."}));
        EXPECT_EQ(view.ControlText(sheet.m_newPage, IDC_CHOICE_FIRST), Text(sheet, L"new_bios_imm_upgrade"));
        EXPECT_TRUE(view.Checked(sheet.m_newPage, IDC_CHOICE_FIRST));
        // The title is polled, because it need not have changed yet at the moment the page becomes
        // active.
        EXPECT_TRUE(WaitUntil([&] { return view.Title() == Text(sheet, L"new_bios"); }, 3000));

        view.Click(sheet.m_newPage, IDC_CHOICE_SECOND);
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
        EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT), Text(sheet, L"next_time_upgrade"));
        EXPECT_EQ(sheet.m_stage, 3);
    });
    EXPECT_EQ(sheet.m_downloadPage.GetSafeHwnd(), nullptr) << "the download page never became active";
    // The manifest was asked for with the cache-busting suffix; the image never.
    const auto targets = m_server.RequestTargets();
    // A single request means that only the manifest was fetched. The assertion also guards the
    // index below.
    ASSERT_EQ(targets.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test; what follows
    // "skq=" is left open.
    EXPECT_EQ(targets[0].rfind("/update.xml?skq=", 0), 0u) << targets[0];
}

TEST_F(LookupFlowTest, UpdateNowDownloadsAndVerifiesTheImage) {
    CBiosSheet sheet;
    Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        // Choosing the second answer and then the first again checks that the selection at the
        // time of Next counts, not an earlier click.
        view.Click(sheet.m_newPage, IDC_CHOICE_SECOND);
        view.Click(sheet.m_newPage, IDC_CHOICE_FIRST);
        view.PressNext();
        // Arriving here means that the MD5 matched: an image with the wrong bytes leads to the
        // finish page instead.
        ASSERT_TRUE(view.WaitForPage(sheet.m_updatePage, 20000));
        EXPECT_EQ(sheet.m_stage, 4);
        EXPECT_EQ(view.ProgressPosition(sheet.m_downloadPage, IDC_DOWNLOAD_PROGRESS), 100);
    });
    EXPECT_EQ(ReadFileBytes(sheet.m_romPath), m_image);
    const auto targets = m_server.RequestTargets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[1].rfind("/bios.bin?skq=", 0), 0u) << targets[1];
}

TEST_F(LookupFlowTest, DownloadFailuresEndOnTheFinishPage) {
    std::string altered = Image();
    // One flipped bit keeps the length the same, so the transfer looks complete and only the MD5
    // comparison can notice it.
    altered[100] ^= 1;
    const struct {
        const char* what;
        std::function<void(TestServer&)> serve;
        // A body that is cut short may be noticed by the transfer or only by the checksum, so that
        // case accepts either message.
        std::vector<const wchar_t*> texts;  // one of these
        DWORD patience;
    } cases[] = {
        {"not found", [](TestServer& s) { s.ServeStatus("/bios.bin", 404); }, {L"bios_download_error"}, 20000},
        {"server error", [](TestServer& s) { s.ServeStatus("/bios.bin", 500); }, {L"bios_download_error"}, 20000},
        // Wine never returns from a reset before the whole body; the transfer's silence limit ends it.
        {"connection reset", [](TestServer& s) { s.ServeReset("/bios.bin", Image(), 1000); }, {L"bios_download_error"},
         90000},
        {"cut short", [](TestServer& s) { s.ServeTruncated("/bios.bin", Image(), 30000); },
         {L"bios_download_error", L"bios_checksum_error"}, 20000},
        {"altered image", [altered](TestServer& s) { s.Serve("/bios.bin", altered); }, {L"bios_checksum_error"}, 20000},
    };
    for (const auto& c : cases) {
        // Each case replaces the answer for the same image path, so SetUp need not run again; the
        // manifest goes on naming the intact image's MD5.
        c.serve(m_server);
        CBiosSheet sheet;
        Prepare(sheet);
        // The text is copied out while the wizard is open, because the control is gone once the
        // sheet has closed.
        std::wstring shown;
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000)) << c.what;
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, c.patience)) << c.what;
            shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
        });
        EXPECT_EQ(sheet.m_stage, 1) << c.what;
        EXPECT_EQ(sheet.m_updatePage.GetSafeHwnd(), nullptr) << c.what << ": never reaches the update page";
        bool expected = false;
        for (const wchar_t* name : c.texts) expected = expected || shown == Text(sheet, name);
        EXPECT_TRUE(expected) << c.what << ": " << Narrow(shown);
    }
}

TEST_F(LookupFlowTest, EmptyImageUrlIsADownloadError) {
    // This replaces the manifest from SetUp. The update is still offered, and the error comes only
    // after the user accepts it. With no address there is no image to compare, so the MD5 value
    // does not matter.
    m_server.Serve("/update.xml", Manifest(L"", "00"));
    CBiosSheet sheet;
    Prepare(sheet);
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000));
        EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT), Text(sheet, L"bios_download_error"));
    });
}

TEST_F(LookupFlowTest, LookupEndsEarly) {
    const struct {
        const char* what;
        // The lambdas capture nothing, so they get the fixture and the sheet as arguments.
        std::function<void(LookupFlowTest&, CBiosSheet&)> arrange;
        // 1 stands for a check that stopped the lookup, 2 for no newer version. An unreachable
        // server and a missing manifest also end with 2, and their text has an empty version.
        int stage;
        // A function and not a string, because the expected text comes from the sheet's table and
        // the sheet does not exist yet when the cases are listed.
        std::function<std::wstring(const CBiosSheet&)> text;
    } cases[] = {
        {"battery at 29 % off mains", [](LookupFlowTest&, CBiosSheet&) { SetMachinePower(false, 29); }, 1,
         [](const CBiosSheet& s) { return Text(s, L"low_30_power"); }},
        {"battery at 9 % on mains", [](LookupFlowTest&, CBiosSheet&) { SetMachinePower(true, 9); }, 1,
         [](const CBiosSheet& s) { return Text(s, L"low_10_power"); }},
        {"no network", [](LookupFlowTest&, CBiosSheet&) { SystemFacts::Testing::SetNetworkAlive(0); }, 1,
         [](const CBiosSheet& s) { return Text(s, L"no_internet"); }},
        {"server unreachable",
         [](LookupFlowTest&, CBiosSheet& sheet) { sheet.m_xmlUrl = L"http://127.0.0.1:9/update.xml"; }, 2,
         [](const CBiosSheet& s) { return FormatTemplate(Text(s, L"current_bios_version_is_latest"), {L""}); }},
        {"manifest not found",
         [](LookupFlowTest& t, CBiosSheet&) { t.m_server.ServeStatus("/update.xml", 404); }, 2,
         [](const CBiosSheet& s) { return FormatTemplate(Text(s, L"current_bios_version_is_latest"), {L""}); }},
        {"installed date unreadable",
         [](LookupFlowTest&, CBiosSheet&) { DeleteRegValue(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate"); }, 1,
         [](const CBiosSheet& s) { return Text(s, L"no_current_bios_version"); }},
        {"already the latest",
         [](LookupFlowTest&, CBiosSheet&) {
             // This date maps to 1.10, which is also the manifest's latest version, so nothing is
             // offered and the message names 1.10.
             WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSReleaseDate", L"09/01/2025");
         },
         2, [](const CBiosSheet& s) { return FormatTemplate(Text(s, L"current_bios_version_is_latest"), {L"1.10"}); }},
    };
    for (const auto& c : cases) {
        // Puts back the battery, the registry date and the manifest that earlier cases changed.
        // GoogleTest has already called it once, so the first case simply sets the same values
        // twice.
        SetUp();
        CBiosSheet sheet;
        Prepare(sheet);
        // Runs after Prepare, which would otherwise overwrite the unreachable address that one
        // case puts into the sheet.
        c.arrange(*this, sheet);
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage, 20000)) << c.what;
            EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT), c.text(sheet)) << c.what;
            EXPECT_FALSE(view.ControlVisible(sheet.m_finishPage, IDC_CHOICE_FIRST)) << c.what;
        });
        EXPECT_EQ(sheet.m_stage, c.stage) << c.what;
        EXPECT_EQ(sheet.m_newPage.GetSafeHwnd(), nullptr) << c.what;
        TearDown();
    }
}

// A banner refresh that is due runs first in the lookup, and the new picture is on screen from then on.
TEST_F(LookupFlowTest, RefreshedBannerIsShown) {
    // SetUp stored the current time here to hold the refresh back; without the value a refresh is
    // due.
    DeleteRegValue(HKEY_CURRENT_USER, ProfileKey(ThisProgramName(), L"BiosUpgrade"), L"Image Update Time");
    m_server.Serve("/banner.bmp", TwoColourBmp(40, 20, RGB(255, 0, 0), RGB(0, 0, 255)));
    const std::wstring picture = m_folder.File(L"banner_online.bmp");
    std::string escapedPicture;
    // Backslashes are doubled because the table holds its values as quoted, escaped strings: C:\a
    // is written as C:\\a.
    for (char c : Narrow(picture)) escapedPicture += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // The shipped table, with the refresh pointed at the test server and a picture of the test's own.
    std::string table = ReadFileBytes(TestProgramFolder() + L"\\default.xml");
    // Swaps everything between the end of the entry's opening tag and the next "<" for the new
    // value in quotes. The caller must have escaped the value already.
    const auto replaceValue = [&table](const std::string& name, const std::string& value) {
        const size_t at = table.find("name=\"" + name + "\">");
        ASSERT_NE(at, std::string::npos) << name;
        const size_t start = table.find('>', at) + 1;
        table.replace(start, table.find('<', start) - start, "\"" + value + "\"");
    };
    replaceValue("internet_image_url", Narrow(m_server.Url("/banner.bmp")));
    replaceValue("internet_image", escapedPicture);

    CBiosSheet sheet;
    Prepare(sheet);
    sheet.LoadStringTable(m_folder.Write(L"table.xml", table));
    // The picture's path comes from the table, so the table has to be loaded before the banner is
    // chosen.
    sheet.ChooseBannerPicture();
    COLORREF leftTop = 0;
    COLORREF rightBottom = 0;
    RunWizard(sheet, [&](WizardView& view) {
        view.PressNext();
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000));
        // The two samples lie in opposite corners, one pixel in from the edge; negative
        // coordinates count from the right and the bottom. Finding both colours shows that the
        // whole picture is drawn, not just a part of it.
        leftTop = view.PixelIn(sheet.m_newPage, IDC_BANNER, 1, 1);
        rightBottom = view.PixelIn(sheet.m_newPage, IDC_BANNER, -2, -2);
    });
    EXPECT_EQ(leftTop, RGB(255, 0, 0));
    EXPECT_EQ(rightBottom, RGB(0, 0, 255));
    EXPECT_TRUE(::GetFileAttributesW(picture.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    const auto targets = m_server.RequestTargets();
    // The banner and the manifest make at least two requests, and the order in this list shows
    // which came first.
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(targets[0].rfind("/banner.bmp?skq=", 0), 0u) << "the refresh comes before the manifest";
}

// Closing the wizard while a transfer runs: the transfer is aborted, the worker ends, and the
// wizard goes at once instead of waiting for the whole file or for a server that never answers.
TEST_F(LookupFlowTest, CancelDuringATransfer) {
    const struct {
        const char* what;
        std::function<void(TestServer&)> serve;
        bool toDownloadPage;
        // The number of requests the server must have seen before the cancel: the manifest is the
        // first, the image the second.
        size_t requestsBefore;
    } cases[] = {
        {"manifest arriving slowly",
         [](TestServer& s) { s.ServeSlowly("/update.xml", std::string(4 * 1024 * 1024, ' '), 4096, 50); }, false, 1},
        {"manifest server silent", [](TestServer& s) { s.ServeStalled("/update.xml"); }, false, 1},
        {"image arriving slowly",
         [](TestServer& s) { s.ServeSlowly("/bios.bin", std::string(8 * 1024 * 1024, 'x'), 4096, 50); }, true, 2},
    };
    for (const auto& c : cases) {
        // The first two cases replace the manifest with one that never completes in time, and the
        // image case needs the real one back to get to its offer.
        SetUp();
        c.serve(m_server);
        CBiosSheet sheet;
        Prepare(sheet);
        DWORD closedAfter = 0;
        RunWizard(sheet, [&](WizardView& view) {
            view.PressNext();
            if (c.toDownloadPage) {
                ASSERT_TRUE(view.WaitForPage(sheet.m_newPage, 20000)) << c.what;
                view.PressNext();
            }
            // Waiting for the server to see the request makes sure that the cancel meets a
            // transfer in progress and not a wizard that has yet to start one.
            ASSERT_TRUE(m_server.WaitForRequests(c.requestsBefore, 20000)) << c.what;
            ::Sleep(300);
            // The difference of two unsigned tick counts stays right even if the counter wraps to
            // zero in between.
            const DWORD start = ::GetTickCount();
            view.PressCancel();
            EXPECT_TRUE(view.WaitClosed(15000)) << c.what;
            closedAfter = ::GetTickCount() - start;
        });
        // Stricter than the wait above: a wizard that closes after 12 seconds passes WaitClosed
        // but fails here.
        EXPECT_LT(closedAfter, 10000u) << c.what;
        EXPECT_EQ(sheet.m_updatePage.GetSafeHwnd(), nullptr) << c.what;
        EXPECT_EQ(sheet.m_finishPage.GetSafeHwnd(), nullptr) << c.what << ": nothing ran on after the close";
    }
}
}  // namespace
