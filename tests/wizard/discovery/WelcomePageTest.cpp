/*
 * Drives the real wizard twice over a board identity held in the registry and checks which page
 * Next on the welcome page leads to. With no board values it must jump to the finish page with the
 * cannot-continue text; with a supported board it must open the lookup page. IsolateSheet has to
 * run on each sheet before RunWizard, whose callback copies what it sees into locals that are
 * checked once the wizard has closed.
 */
#include <gtest/gtest.h>

#include "resources/resource.h"
#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/WizardDriver.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/UpdateRun.h"

namespace {
const wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr int kNextButton = 12324;

std::string ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    // The call fills the buffer before the string copies it, and its return value is the length to
    // copy.
    std::wstring folder(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    // The cut drops the last backslash too, so callers add their own.
    return Narrow(folder.substr(0, folder.find_last_of(L'\\')));
}

// The shipped table, except that everything the wizard may fetch or write points at this test:
// the server addresses at a closed local port, the download directory into the temporary folder.
void IsolateSheet(CBiosSheet& sheet, const TempFolder& folder) {
    std::string xml = ReadFileBytes(Widen(ProgramFolder() + "\\" + Narrow(sheet.StringTableFile())));
    ASSERT_FALSE(xml.empty());
    ReplaceTableEntry(xml, "xml_url", "\"http://127.0.0.1:9/update.xml\"");
    ReplaceTableEntry(xml, "internet_image_url", "\"http://127.0.0.1:9/banner.png\"");
    ReplaceTableEntry(xml, "local_dir", TableValue(folder.File(L"download")));
    sheet.LoadStringTable(folder.Write(L"table.xml", xml));
    ASSERT_TRUE(sheet.IsStringTableLoaded());
    // Emptied first, so that no address or folder set before the test's table was loaded can
    // remain if a lookup fills in nothing.
    sheet.Run().settings.xmlUrl.clear();
    sheet.Run().settings.localDir.clear();
    sheet.LookupString(L"xml_url", sheet.Run().settings.xmlUrl);
    sheet.LookupString(L"local_dir", sheet.Run().settings.localDir);
    // Built from localDir, so it must follow the lookup above.
    sheet.Run().settings.romPath = sheet.Run().settings.localDir + L"\\bios_rom_8m.bin";
}

TEST(WelcomePage, UnsupportedMachineGoesStraightToTheFinishPage) {
    RegistrySandbox sandbox;  // no board values at all
    TempFolder folder;
    CBiosSheet sheet;
    IsolateSheet(sheet, folder);
    std::wstring expected;
    ASSERT_TRUE(sheet.LookupString(L"cannot_continue", expected));
    // An empty text would also match an empty control, and the comparison below would prove
    // nothing.
    ASSERT_FALSE(expected.empty());

    // Each flag starts at the opposite of what is expected, so a step that never ran fails the
    // test.
    bool welcomeShown = false;
    bool nextEnabled = false;
    bool backEnabled = true;
    bool finishReached = false;
    bool lookupPageCreated = true;
    std::wstring shown;
    RunWizard(sheet, [&](WizardView& view) {
        welcomeShown = view.WaitForPage(sheet.m_welcomePage);
        // The page's button state is posted: wait for it rather than read the sheet's default.
        backEnabled = !WaitUntil([&] { return !view.SheetButtonEnabled(IDC_WIZARD_BACK); }, 5000);
        nextEnabled = view.SheetButtonEnabled(kNextButton);
        view.PressNext();
        finishReached = view.WaitForPage(sheet.m_finishPage);
        shown = view.ControlText(sheet.m_finishPage, IDC_RESULT);
        // The lookup page's dialog exists only once it has been activated.
        lookupPageCreated = sheet.m_lookupPage.GetSafeHwnd() != nullptr;
    });
    EXPECT_TRUE(welcomeShown);
    EXPECT_TRUE(nextEnabled);
    EXPECT_FALSE(backEnabled);
    EXPECT_TRUE(finishReached);
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(lookupPageCreated) << "the lookup page was activated";
    EXPECT_EQ(sheet.Run().stage, Stage::kFailed);
    EXPECT_EQ(sheet.Run().outcome, Outcome::kCannotContinue);
}

TEST(WelcomePage, SupportedMachineMovesOnToTheLookup) {
    RegistrySandbox sandbox;
    // These two values are the only difference in setup from the test above.
    WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BaseBoardManufacturer", L"morvane");
    WriteRegString(HKEY_LOCAL_MACHINE, kBiosKey, L"BaseBoardProduct", L"VOXA");
    TempFolder folder;
    CBiosSheet sheet;
    IsolateSheet(sheet, folder);

    bool lookupReached = false;
    bool finishPageCreated = true;
    Stage stageAtLookup = Stage::kFailed;
    Outcome outcomeAtLookup = Outcome::kUpgradeError;
    RunWizard(sheet, [&](WizardView& view) {
        // Returning early leaves the starting values in place, and the expectations below then
        // fail.
        if (!view.WaitForPage(sheet.m_welcomePage)) return;
        WaitUntil([&] { return view.SheetButtonEnabled(kNextButton); }, 5000);
        view.PressNext();
        lookupReached = view.WaitForPage(sheet.m_lookupPage);
        finishPageCreated = sheet.m_finishPage.GetSafeHwnd() != nullptr;
        // Copied while the lookup page is up, because the run can move on before RunWizard
        // returns.
        stageAtLookup = sheet.Run().stage;
        outcomeAtLookup = sheet.Run().outcome;
    });
    EXPECT_TRUE(lookupReached);
    EXPECT_FALSE(finishPageCreated);
    EXPECT_EQ(stageAtLookup, Stage::kStart);
    EXPECT_EQ(outcomeAtLookup, Outcome::kNone);
}
}  // namespace
