// Every text a page takes from a string table fits its control, in both tables: measured in the
// control's own font at the display's scale, wrapped as the control wraps it, at 100, 150 and 200 %.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/strings/FormatTemplate.h"
#include "domain/strings/StringTable.h"
#include "platform/DeviceContext.h"
#include "resources/resource.h"
#include "support/ChildProcess.h"
#include "support/DisplayScale.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "wizard/completion/FinishRules.h"
#include "wizard/sheet/Outcome.h"
#include "wizard/sheet/UpdateRun.h"

namespace {
struct Placed {
    int dialog;
    int control;
    const wchar_t* name;
    std::initializer_list<std::wstring> arguments;
};

INT_PTR CALLBACK NoDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// How the text falls in the control: the room it needs beyond what the control has, in pixels
// (0 when it fits).
SIZE Overflow(HWND control, const std::wstring& text) {
    RECT client = {};
    ::GetClientRect(control, &client);
    wchar_t className[32] = {};
    ::GetClassNameW(control, className, 32);
    const bool button = std::wstring(className) == L"Button";
    // A radio button's text starts after its circle and stays on one line.
    const int room = client.right - (button ? ::GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0);
    HDC dc = ::GetDC(control);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT needed = {0, 0, room, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
                DT_CALCRECT | (button ? DT_SINGLELINE : DT_WORDBREAK | DT_EDITCONTROL));
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return {needed.right > room ? needed.right - room : 0, needed.bottom > client.bottom ? needed.bottom - client.bottom : 0};
}

// At the display's scale, or in a run at a scale of the test's asking, for the table it names or
// both shipped ones.
TEST(TextFit, EveryTableTextFitsItsControl) {
    if (AskedDpi() != 0) {
        ASSERT_EQ(ScreenDotsPerInch(), AskedDpi()) << "the scale asked for is not the display's";
    }
    std::vector<std::wstring> tables = {TestProgramFolder() + L"\\default.xml", TestProgramFolder() + L"\\zh.xml"};
    if (!AskedSetting(L"TABLE").empty()) tables = {AskedSetting(L"TABLE")};
    const Placed placed[] = {
        {IDD_WELCOME, IDC_WELCOME_ATTENTION, L"welcome_attention", {}},
        {IDD_WELCOME, IDC_WELCOME_ATTENTION, L"last_update_incomplete", {}},
        {IDD_WELCOME, IDC_TITLE, L"title", {}},
        {IDD_LOOKUP, IDC_LOOKUPING, L"lookuping", {}},
        {IDD_NEW_BIOS, IDC_NEW_BIOS_DESC, L"new_bios_desc", {L"1.10", L"Longer battery life and faster start-up."}},
        {IDD_NEW_BIOS, IDC_UPGRADE_TIMING, L"upgrade_timing", {}},
        {IDD_NEW_BIOS, IDC_UPDATE_NOW, L"new_bios_imm_upgrade", {}},
        {IDD_NEW_BIOS, IDC_NOT_NOW, L"new_bios_anon_upgrade", {}},
        {IDD_DOWNLOAD, IDC_DOWNLOADING, L"downloading", {}},
        {IDD_UPDATE, IDC_UPGRADING, L"upgrading", {}},
        {IDD_UPDATE, IDC_FLASH_ELAPSED, L"flash_elapsed", {L"59:59"}},
        {IDD_FINISH, IDC_RESTART_NOW, L"restart_now", {}},
        {IDD_FINISH, IDC_RESTART_LATER, L"restart_later", {}},
        {IDD_FINISH, IDC_RESULT_DETAIL, L"next_retry", {}},
        {IDD_FINISH, IDC_RESULT_DETAIL, L"next_service", {}},
        {IDD_FINISH, IDC_RESULT, L"upgrade_success_info", {L"1.10"}},
        {IDD_FINISH, IDC_RESULT, L"update_unfinishable", {}},
        {IDD_FINISH, IDC_RESULT, L"current_bios_version_is_latest", {L"1.10"}},
    };
    const HWND owner = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    for (const std::wstring& file : tables) {
        SCOPED_TRACE(Narrow(file));
        CStringTable table;
        table.Load(file);
        ASSERT_TRUE(table.IsLoaded());
        for (const Placed& p : placed) {
            SCOPED_TRACE(Narrow(p.name));
            const HWND page = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(p.dialog), owner,
                                                   &NoDialogProc, 0);
            ASSERT_NE(page, nullptr);
            std::wstring text;
            ASSERT_TRUE(table.Lookup(p.name, text));
            const SIZE over = Overflow(::GetDlgItem(page, p.control), FormatTemplate(text, p.arguments));
            EXPECT_EQ(over.cx, 0) << "pixels too wide";
            EXPECT_EQ(over.cy, 0) << "pixels too high";
            ::DestroyWindow(page);
        }
        // Each outcome's text in the finish page's result, and a retry's in its place.
        size_t count = 0;
        const OutcomeEntry* outcomes = OutcomeTable(count);
        for (size_t i = 0; i < count; ++i) {
            for (const wchar_t* name : {outcomes[i].textName, UnfinishedTextName(outcomes[i].outcome)}) {
                if (name == nullptr) continue;
                SCOPED_TRACE(Narrow(name));
                std::wstring text;
                if (!table.Lookup(name, text)) continue;
                const HWND page = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FINISH),
                                                       owner, &NoDialogProc, 0);
                const SIZE over = Overflow(::GetDlgItem(page, IDC_RESULT), FormatTemplate(text, {L"1.10"}));
                EXPECT_EQ(over.cy, 0) << "pixels too high";
                ::DestroyWindow(page);
            }
        }
        // A failed flash's detail: the tool's line and code, then what to do next.
        {
            SCOPED_TRACE("a failed flash's detail");
            UpdateRun run;
            run.stage = Stage::kFailed;
            run.outcome = Outcome::kUpgradeError;
            run.failedToolLine = L"Error 280: the flash part did not accept the write.";
            run.failedToolExitCode = 1;
            const HWND page = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FINISH), owner,
                                                   &NoDialogProc, 0);
            const std::wstring detail = FinishFailureDetail(run, table);
            ASSERT_FALSE(detail.empty());
            const SIZE over = Overflow(::GetDlgItem(page, IDC_RESULT_DETAIL), detail);
            EXPECT_EQ(over.cx, 0) << "pixels too wide";
            EXPECT_EQ(over.cy, 0) << "pixels too high";
            ::DestroyWindow(page);
        }
    }
    ::DestroyWindow(owner);
}

// The same measure in runs of this program at each scale, the prefix's own put back afterwards.
TEST(TextFit, EveryTableTextFitsItsControlAt100150And200Percent) {
    ExpectPassesAtEachScale("TextFit.EveryTableTextFitsItsControl");
}

// A text that would not fit at 200 % fails that run, naming the entry.
TEST(TextFit, ATextThatDoesNotFitAt200PercentIsCaught) {
    TempFolder folder;
    std::string xml = ReadFileBytes(TestProgramFolder() + L"\\default.xml");
    ReplaceTableEntry(xml, "lookuping", TableValue(L"Looking for a BIOS update for this tablet on the maker's server, "
                                                   L"please wait while the list of releases arrives and is read"));
    const std::wstring table = folder.Write(L"default.xml", xml);
    ChildProcess run;
    ASSERT_TRUE(RunTestsAtDpi(192, "TextFit.EveryTableTextFitsItsControl", run, {{L"TABLE", table}}));
    EXPECT_NE(run.ExitCode(), 0u) << run.Output();
    EXPECT_NE(run.Output().find("lookuping"), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find("pixels too"), std::string::npos) << run.Output();
}
}  // namespace
