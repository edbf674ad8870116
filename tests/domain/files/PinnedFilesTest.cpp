// A release's pinned files, with the tests' list (tests/CMakeLists.txt): the wizard built with it,
// started from a folder laid out as a release ships, with one file changed per row, beside the
// development build in the same folder; and a firmware tool checked and held by the run itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "domain/files/PinnedFiles.h"
#include "domain/flashing/ToolRun.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {
const wchar_t* const kTools[] = {L"oa3tool.exe", L"fptw.exe", L"afuwin.exe", L"AFUWINx64.exe"};
const wchar_t* const kReleaseData[] = {L"default.xml", L"zh.xml", L"banner.png", L"banner-2x.png"};
// The tests' table names a download folder that is no folder of the program's own: a start that
// took every file ends there, before it looks at anything else.
constexpr DWORD kTookTheFiles = 33;
constexpr DWORD kChangedFile = 35;

std::wstring PinnedWizardFolder() { return TestProgramFolder() + L"\\pinned"; }
std::wstring StandIn(const wchar_t* name) { return TestProgramFolder() + L"\\stand-ins\\" + name; }

// The release's folder: the wizard (the pinned one, or the development build), its tables and
// picture, and the firmware tools, each as the list pinned it.
bool LayOutRelease(const TempFolder& folder, bool pinnedWizard) {
    const std::wstring wizard = pinnedWizard ? PinnedWizardFolder() + L"\\BiosUpgrade.exe"
                                             : TestProgramFolder() + L"\\..\\BiosUpgrade.exe";
    bool copied = ::CopyFileW(wizard.c_str(), folder.File(L"BiosUpgrade.exe").c_str(), FALSE) != FALSE;
    for (const wchar_t* name : kReleaseData)
        copied = copied && ::CopyFileW((PinnedWizardFolder() + L"\\" + name).c_str(), folder.File(name).c_str(), FALSE);
    for (const wchar_t* name : kTools)
        copied = copied && ::CopyFileW(StandIn(name).c_str(), folder.File(name).c_str(), FALSE);
    return copied;
}

// One byte more at the end: the same file to anything but its digest.
void Change(const TempFolder& folder, const wchar_t* name) { folder.Write(name, ReadFileBytes(folder.File(name)) + " "); }

DWORD QuietStart(const TempFolder& folder) {
    const std::wstring program = folder.File(L"BiosUpgrade.exe");
    ChildProcess child;
    if (!child.Start(program, L"\"" + program + L"\" /quiet", FirstMark::RunLogOrWindow()) || !child.Wait(60000))
        return 0xFFFFFFFF;
    return child.ExitCode();
}

TEST(PinnedFiles, AReleaseRefusesAChangedFileAndTheDevelopmentBuildDoesNot) {
    const struct {
        const wchar_t* changed;  // null: the release as shipped
        DWORD pinnedCode;
    } cases[] = {
        {nullptr, kTookTheFiles},
        {L"fptw.exe", kChangedFile},
        {L"oa3tool.exe", kChangedFile},
        {L"AFUWINx64.exe", kChangedFile},
        {L"default.xml", kChangedFile},
        {L"zh.xml", kChangedFile},  // the table of the other language too
        {L"banner.png", kChangedFile},
        {L"banner-2x.png", kChangedFile},
    };
    for (const auto& c : cases) {
        for (const bool pinned : {true, false}) {
            SCOPED_TRACE((c.changed ? Narrow(c.changed) : std::string("nothing")) + (pinned ? ", release" : ", development build"));
            TempFolder folder;
            ASSERT_TRUE(LayOutRelease(folder, pinned));
            if (c.changed != nullptr) Change(folder, c.changed);
            EXPECT_EQ(QuietStart(folder), pinned ? c.pinnedCode : kTookTheFiles);
        }
    }
}

// With a user: a box in both languages that names the changed file.
TEST(PinnedFiles, TheRefusalNamesTheFileInBothLanguages) {
    TempFolder folder;
    ASSERT_TRUE(LayOutRelease(folder, true));
    const std::wstring tool = folder.File(L"fptw.exe");
    Change(folder, L"fptw.exe");
    const std::wstring program = folder.File(L"BiosUpgrade.exe");
    ChildProcess child;
    ASSERT_TRUE(child.Start(program, L"\"" + program + L"\"", FirstMark::RunLogOrWindow()));
    const HWND box = WaitForProcessBox(child);
    ASSERT_NE(box, nullptr);
    HWND textControl = ::GetDlgItem(box, 0xFFFF);
    ASSERT_NE(textControl, nullptr) << "a message box, not the wizard";
    const std::wstring text = WindowText(textControl);
    EXPECT_EQ(WindowText(box), L"BIOS Upgrade / BIOS \u5347\u7EA7");
    EXPECT_NE(text.find(L"\"" + tool + L"\" is not the file this release"), std::wstring::npos) << Narrow(text);
    EXPECT_NE(text.find(L"\u201C" + tool + L"\u201D\u4E0D\u662F"), std::wstring::npos) << Narrow(text);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(child.Wait(15000));
    EXPECT_EQ(child.ExitCode(), 35u) << "with a user, the same code as unattended";
}

// A tool changed after the start, when the run comes to it: not started. One that matches is
// started, and held: nobody can write, rename or replace it until the run is over.
TEST(PinnedFiles, ARunStartsOnlyThePinnedToolAndHoldsIt) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "as pinned");
        TempFolder folder;
        const std::wstring tool = folder.File(L"oa3tool.exe");
        ASSERT_TRUE(::CopyFileW(StandIn(L"oa3tool.exe").c_str(), tool.c_str(), FALSE));
        if (changed) Change(folder, L"oa3tool.exe");
        std::string output;
        const ToolRunResult run =
            CollectToolOutputWithin(tool, L"oa3tool.exe /validate", folder.Path(), output, kActivationToolLimitMs);
        EXPECT_EQ(run.started, !changed);
        EXPECT_EQ(output.empty(), changed) << output;

        const HeldPinnedFile held(tool);
        EXPECT_EQ(held.Check(), changed ? PinnedCheck::kDiffers : PinnedCheck::kMatches);
        UniqueHandle writer(::CreateFileW(tool.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                          FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer.IsValid()) << "written while held";
        EXPECT_FALSE(::MoveFileW(tool.c_str(), folder.File(L"aside.exe").c_str())) << "renamed while held";
    }
    TempFolder folder;
    const std::wstring unlisted = folder.File(L"other.exe");
    ASSERT_TRUE(::CopyFileW(StandIn(L"oa3tool.exe").c_str(), unlisted.c_str(), FALSE));
    EXPECT_EQ(HeldPinnedFile(unlisted).Check(), PinnedCheck::kNotPinned);
}
}  // namespace
