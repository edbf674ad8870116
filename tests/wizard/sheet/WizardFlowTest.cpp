// The wizard in a real window: first page, titles from the string table, buttons, and the jumps
// that WM_STEP_DONE makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/records/RunMode.h"
#include "domain/records/UpdateRecord.h"
#include "platform/Worker.h"
#include "resources/resource.h"
#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/WizardDriver.h"
#include "wizard/flashing/ShownToolRun.h"
#include "wizard/flashing/UpdatePage.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/Messages.h"
#include "wizard/sheet/UpdateRun.h"
#include "wizard/startup/BiosUpgradeApp.h"

namespace {
constexpr int kBack = 12323;
constexpr int kNext = 12324;
constexpr int kFinish = 12325;


class WizardFlowTest : public ::testing::Test {
protected:
    RegistrySandbox m_registry;

    // A flash recorded as written, whose key file is not beside this program: the start is a
    // continuation, and its key's return ends the run at once.
    static void RecordAWrittenFirmware() {
        UpdateRecord record;
        record.phase = UpdatePhase::kWritten;
        record.targetVersion = L"1.10";
        record.keyFile = L"oa3.bin";
        record.keyDigest = std::wstring(64, L'b');
        ASSERT_TRUE(WriteUpdateRecord(record));
    }
};

TEST_F(WizardFlowTest, WelcomePageShowsItsTextsAndTitle) {
    CBiosSheet sheet;
    RunWizard(sheet, [&](WizardView& view) {
        EXPECT_EQ(view.ActivePage(), &sheet.m_welcomePage);
        EXPECT_EQ(view.ControlText(sheet.m_welcomePage, IDC_WELCOME_ATTENTION), Text(sheet, L"welcome_attention"));
        EXPECT_EQ(view.ControlText(sheet.m_welcomePage, IDC_TITLE), Text(sheet, L"title"));
        // The looked-up title, not the template's placeholder caption.
        EXPECT_TRUE(WaitUntil([&] { return view.Title() == Text(sheet, L"welcome"); }, 3000))
            << Narrow(view.Title());
        EXPECT_TRUE(WaitUntil([&] { return view.SheetButtonEnabled(kNext); }, 3000));
        EXPECT_FALSE(view.SheetButtonEnabled(kBack));
    });
}

TEST_F(WizardFlowTest, StepDoneToTheSheet) {
    CBiosSheet sheet;
    // Finish removes the download folder: one of this test's own.
    TempFolder folder;
    sheet.Run().settings.localDir = folder.File(L"download");
    RunWizard(sheet, [&](WizardView& view) {
        // 0 and other values are ignored: once the sheet has handled them, nothing has changed.
        view.Send(view.Sheet(), WM_STEP_DONE, Step::kNextPage, 0);
        view.Send(view.Sheet(), WM_STEP_DONE, 2, 0);
        EXPECT_EQ(view.ActivePage(), &sheet.m_welcomePage);

        // 1: the offer page, by object.
        view.Post(view.Sheet(), WM_STEP_DONE, Step::kOffer, 0);
        ASSERT_TRUE(view.WaitForPage(sheet.m_newPage));
        EXPECT_TRUE(WaitUntil([&] { return view.Title() == Text(sheet, L"new_bios"); }, 3000));
        EXPECT_TRUE(view.Checked(sheet.m_newPage, IDC_UPDATE_NOW));
        EXPECT_FALSE(view.Checked(sheet.m_newPage, IDC_NOT_NOW));
        EXPECT_FALSE(view.SheetButtonEnabled(kBack));

        // -1: the finish page, which shows the text of the outcome that ended the run.
        sheet.Run().stage = Stage::kFailed;
        sheet.Run().outcome = Outcome::kNoInternet;
        view.Post(view.Sheet(), WM_STEP_DONE, static_cast<WPARAM>(Step::kFinish), 0);
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
        EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT), Text(sheet, L"no_internet"));
        EXPECT_TRUE(WaitUntil([&] { return view.Title() == Text(sheet, L"finish"); }, 3000));
        EXPECT_FALSE(view.SheetButtonVisible(IDCANCEL));
        EXPECT_FALSE(view.SheetButtonVisible(kBack));
        EXPECT_FALSE(view.ControlVisible(sheet.m_finishPage, IDC_RESTART_NOW));
        EXPECT_FALSE(view.ControlVisible(sheet.m_finishPage, IDC_RESTART_LATER));
        view.PressFinish();
        EXPECT_TRUE(view.WaitClosed());
    });
    EXPECT_EQ(sheet.GetSafeHwnd(), nullptr);
}

TEST_F(WizardFlowTest, ContinuationRunShowsOnlyTheUpdateAndFinishPages) {
    RecordAWrittenFirmware();
    CBiosSheet sheet(StartRequest{{}, kResumeFromRunOnce});
    EXPECT_EQ(sheet.Run().stage, Stage::kImageWritten);
    EXPECT_EQ(sheet.GetPageCount(), 2);
    RunWizard(sheet, [&](WizardView& view) {
        // No key file beside this program: nothing of this tablet's can go back.
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
        EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT), Text(sheet, L"key_lost"));
    });
    EXPECT_TRUE(sheet.m_updatePage.WasCreated());
    EXPECT_FALSE(sheet.m_welcomePage.WasCreated());
}

// A page whose worker cannot be started would wait forever with no button to leave it: the run
// ends on the finish page with the page's failure text instead.
TEST(WizardFlow, AWorkerThatCannotStartEndsTheRun) {
    const struct {
        const char* page;
        const wchar_t* text;
        bool viaOffer;
    } cases[] = {
        {"lookup", L"no_internet", false},
        {"download", L"bios_download_error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        RegistrySandbox registry;
        WriteRegString(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardManufacturer", L"MORVANE");
        WriteRegString(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardProduct", L"vOXA");
        CBiosSheet sheet;
        sheet.Run().settings.xmlUrl = L"http://127.0.0.1:9/update.xml";
        sheet.Run().settings.localDir.clear();
        WorkerTesting::RefuseStarts(true);
        RunWizard(sheet, [&](WizardView& view) {
            if (c.viaOffer) {
                view.Post(view.Sheet(), WM_STEP_DONE, Step::kOffer, 0);
                ASSERT_TRUE(view.WaitForPage(sheet.m_newPage));
            }
            view.PressNext();
            ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
            EXPECT_EQ(view.ControlText(sheet.m_finishPage, IDC_RESULT), Text(sheet, c.text));
            EXPECT_TRUE(WaitUntil([&] { return view.SheetButtonEnabled(kFinish); }, 3000));
        });
        WorkerTesting::RefuseStarts(false);
        EXPECT_EQ(sheet.Run().stage, Stage::kFailed);
    }
}
// A talkative tool never freezes the output box: past its bound the oldest lines give way, and
// every new line still lands at the end, whatever the user selected.
TEST_F(WizardFlowTest, TheOutputBoxKeepsShowingNewLines) {
    RecordAWrittenFirmware();
    CBiosSheet sheet(StartRequest{{}, kResumeFromRunOnce});
    const std::wstring filler(98, L'x');
    constexpr int kLines = 4000;  // about 400,000 characters, past the edit control's default
    std::wstring text;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
        HWND page = sheet.m_updatePage.GetSafeHwnd();
        HWND box = sheet.m_updatePage.GetDlgItem(IDC_TOOL_OUTPUT);
        for (int i = 0; i < kLines; ++i) {
            if (i == kLines / 2) ::SendMessageW(box, EM_SETSEL, 0, 10);  // the user selects old text
            const std::wstring line = std::to_wstring(i) + L" " + filler + L"\r\n";
            view.Send(page, WM_TOOL_OUTPUT, 0, reinterpret_cast<LPARAM>(line.c_str()));
        }
        const int length = ::GetWindowTextLengthW(box);
        text.resize(static_cast<size_t>(length) + 1);
        text.resize(static_cast<size_t>(::GetWindowTextW(box, &text[0], length + 1)));
    });
    const std::wstring last = std::to_wstring(kLines - 1) + L" " + filler + L"\r\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << "the last line is at the end";
    EXPECT_LE(text.size(), static_cast<size_t>(kOutputBoxMaxChars) + last.size());
    // The oldest lines gave way, whole: what is kept starts at a line's beginning.
    const unsigned long firstNumber = std::wcstoul(text.c_str(), nullptr, 10);
    EXPECT_GT(firstNumber, 0ul);
    EXPECT_EQ(text.substr(0, std::to_wstring(firstNumber).size() + 1 + filler.size()),
              std::to_wstring(firstNumber) + L" " + filler);
}

// The box's text, read back whole.
std::wstring BoxText(HWND box) {
    const int length = ::GetWindowTextLengthW(box);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(box, &text[0], length + 1)));
    return text;
}

// The line of text (which the box may wrap over several rows) that the box's top row belongs to.
std::wstring TopTextLine(HWND box) {
    const LRESULT row = ::SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0);
    const auto at = static_cast<size_t>(::SendMessageW(box, EM_LINEINDEX, static_cast<WPARAM>(row), 0));
    const std::wstring text = BoxText(box);
    const size_t feed = at == 0 ? std::wstring::npos : text.rfind(L'\n', at - 1);
    const size_t start = feed == std::wstring::npos ? 0 : feed + 1;
    return text.substr(start, text.find(L"\r\n", start) - start);
}

// Whether the start of the box's last line with text is inside its visible area.
bool LastLineInView(HWND box) {
    const LRESULT lines = ::SendMessageW(box, EM_GETLINECOUNT, 0, 0);
    const LRESULT start = ::SendMessageW(box, EM_LINEINDEX, static_cast<WPARAM>(lines >= 2 ? lines - 2 : 0), 0);
    const LRESULT at = ::SendMessageW(box, EM_POSFROMCHAR, static_cast<WPARAM>(start), 0);
    RECT client = {};
    ::GetClientRect(box, &client);
    const int y = static_cast<short>(HIWORD(at));
    return at != -1 && y >= 0 && y < client.bottom;
}

// The box follows the newest line until the user scrolls up; then it stays where they put it,
// through new lines and the oldest lines giving way, until they scroll back to the end.
TEST_F(WizardFlowTest, TheOutputBoxStaysWhereTheUserScrolled) {
    RecordAWrittenFirmware();
    CBiosSheet sheet(StartRequest{{}, kResumeFromRunOnce});
    const std::wstring filler(98, L'x');
    struct Seen {
        bool lastInView;
        std::wstring topLine;
        bool scrollBar;
    } following = {}, chosen = {}, scrolledUp = {}, afterTrim = {}, back = {};
    LRESULT rows = 0;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
        ASSERT_TRUE(WaitUntil([&] { return !sheet.UpdateRunning(); }));
        HWND page = sheet.m_updatePage.GetSafeHwnd();
        HWND box = sheet.m_updatePage.GetDlgItem(IDC_TOOL_OUTPUT);
        ::SetWindowTextW(box, L"");
        int next = 0;
        auto send = [&](int count) {
            for (int end = next + count; next < end; ++next) {
                const std::wstring line = std::to_wstring(next) + L" " + filler + L"\r\n";
                view.Send(page, WM_TOOL_OUTPUT, 0, reinterpret_cast<LPARAM>(line.c_str()));
            }
        };
        auto look = [&] {
            SCROLLBARINFO bar = {};
            bar.cbSize = sizeof(bar);
            const bool shown = ::GetScrollBarInfo(box, OBJID_VSCROLL, &bar) && !(bar.rgstate[0] & STATE_SYSTEM_INVISIBLE);
            return Seen{LastLineInView(box), TopTextLine(box), shown};
        };
        send(200);
        following = look();
        // A line wider than the box goes on in the next row instead of leaving the view.
        rows = ::SendMessageW(box, EM_GETLINECOUNT, 0, 0);
        // The user drags the box back to its start and a few rows down, as with the scroll bar.
        view.Send(box, WM_VSCROLL, SB_TOP, 0);
        for (int i = 0; i < 12; ++i) view.Send(box, WM_VSCROLL, SB_LINEDOWN, 0);
        chosen = look();
        send(50);
        scrolledUp = look();
        send(3000);  // past the box's bound: the line in view gives way
        afterTrim = look();
        view.Send(box, WM_VSCROLL, SB_BOTTOM, 0);
        send(10);
        back = look();
    });
    EXPECT_TRUE(following.lastInView);
    EXPECT_GT(rows, 400) << "the lines are wrapped";
    EXPECT_TRUE(following.scrollBar) << "the box has a vertical scroll bar";
    EXPECT_FALSE(scrolledUp.lastInView);
    const unsigned long chosenLine = std::wcstoul(chosen.topLine.c_str(), nullptr, 10);
    EXPECT_GT(chosenLine, 0ul) << Narrow(chosen.topLine);
    EXPECT_EQ(scrolledUp.topLine, chosen.topLine);
    EXPECT_FALSE(afterTrim.lastInView) << "still where the user left it";
    const unsigned long oldestKept = std::wcstoul(afterTrim.topLine.c_str(), nullptr, 10);
    EXPECT_GT(oldestKept, chosenLine);
    EXPECT_LT(oldestKept, 3250ul - 20) << Narrow(afterTrim.topLine);
    EXPECT_TRUE(back.lastInView) << "back at the end, it follows again";
    EXPECT_EQ(back.topLine.empty(), false);
}

// Lines that arrive several to a message leave the box as they would arriving one by one, past
// its bound too, and after someone else has changed its text.
TEST_F(WizardFlowTest, LinesArrivingTogetherShowAsOneByOne) {
    RecordAWrittenFirmware();
    CBiosSheet sheet(StartRequest{{}, kResumeFromRunOnce});
    std::vector<std::wstring> lines;
    for (int i = 0; i < 1500; ++i)  // about 680,000 characters: the box makes room twice or more
        lines.push_back(std::to_wstring(i) + L" " + std::wstring(static_cast<size_t>(i * 37 % 900), L'x') + L"\r\n");
    std::wstring oneByOne;
    std::wstring together;
    std::wstring afterReset;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
        HWND page = sheet.m_updatePage.GetSafeHwnd();
        HWND box = sheet.m_updatePage.GetDlgItem(IDC_TOOL_OUTPUT);
        auto sendTogether = [&] {
            const size_t sizes[] = {1, 57, 3, 200, 12};
            for (size_t at = 0, i = 0; at < lines.size(); at += sizes[i++ % 5]) {
                std::wstring text;
                for (size_t k = at; k < at + sizes[i % 5] && k < lines.size(); ++k) text += lines[k];
                view.Send(page, WM_TOOL_OUTPUT, 0, reinterpret_cast<LPARAM>(text.c_str()));
            }
        };
        for (const std::wstring& line : lines) view.Send(page, WM_TOOL_OUTPUT, 0, reinterpret_cast<LPARAM>(line.c_str()));
        oneByOne = BoxText(box);
        ::SetWindowTextW(box, L"");
        sendTogether();
        together = BoxText(box);
        ::SetWindowTextW(box, L"earlier text\r\n");
        for (const std::wstring& line : lines) view.Send(page, WM_TOOL_OUTPUT, 0, reinterpret_cast<LPARAM>(line.c_str()));
        afterReset = BoxText(box);
    });
    ASSERT_FALSE(oneByOne.empty());
    EXPECT_LE(oneByOne.size(), static_cast<size_t>(kOutputBoxMaxChars) + lines.back().size());
    EXPECT_EQ(oneByOne.substr(oneByOne.size() - lines.back().size()), lines.back());
    EXPECT_TRUE(together == oneByOne) << "sizes " << together.size() << " and " << oneByOne.size();
    EXPECT_TRUE(afterReset == oneByOne) << "sizes " << afterReset.size() << " and " << oneByOne.size();
}

// A flood's chunks through the page itself: each line once, in order, byte for byte, a line cut
// between two chunks whole.
TEST_F(WizardFlowTest, AFloodOfChunksShowsEveryLineOnceInOrder) {
    RecordAWrittenFirmware();
    CBiosSheet sheet(StartRequest{{}, kResumeFromRunOnce});
    std::string output;
    std::wstring expected;
    for (int i = 1; i <= 2000; ++i) {
        const std::string line = "Block " + std::to_string(i) + " written";
        output += line + "\r\n";
        expected += Widen(line) + L"\r\n";
    }
    std::wstring shown;
    int lineCount = 0;
    RunWizard(sheet, [&](WizardView& view) {
        ASSERT_TRUE(view.WaitForPage(sheet.m_finishPage));
        ASSERT_TRUE(WaitUntil([&] { return !sheet.UpdateRunning(); }));  // the page's line state is ours now
        HWND box = sheet.m_updatePage.GetDlgItem(IDC_TOOL_OUTPUT);
        ::SetWindowTextW(box, L"");
        // As the flash's read loop hands them on: at most 4,095 bytes, most chunks ending inside a line.
        const ResultChannel<UpdateResult> channel(sheet.m_updatePage.GetSafeHwnd(), WM_WORKER_RESULT);
        CUpdatePageSink sink(channel);
        CToolOutput lines;
        ShownToolRun run(lines, sink, ShownToolRun::Kind::kFlash);
        for (size_t at = 0, size = 4095; at < output.size(); at += size, size = size == 4095 ? 1 : 4095)
            run.OnChunk(output.substr(at, size).c_str());
        lineCount = lines.LineCount();
        shown = BoxText(box);
    });
    EXPECT_EQ(lineCount, 2000);
    EXPECT_TRUE(shown == expected) << "sizes " << shown.size() << " and " << expected.size();
}
}  // namespace
