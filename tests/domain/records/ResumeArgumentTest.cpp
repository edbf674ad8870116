/*
 * Two tables of inputs pin down how the resume number is read from a whole command line and which
 * recorded names pass as a bare file name.
 */
#include <gtest/gtest.h>

#include "domain/records/ResumeArgument.h"

namespace {
// Leading blanks and a sign are accepted and reading stops at the first non-digit, so "  +42x"
// gives 42; text without digits gives 0, and 99999999999 is held at 2147483647.
TEST(ResumeArgument, FirstArgumentReadAsInteger) {
    const struct {
        const wchar_t* commandLine;
        int value;
    } cases[] = {
        {L"BiosUpgrade.exe", 0},
        {L"\"C:\\Program Files\\Tool\\BiosUpgrade.exe\"", 0},
        {L"BiosUpgrade.exe 0", 0},
        {L"BiosUpgrade.exe abc", 0},
        {L"BiosUpgrade.exe \"\"", 0},
        {L"BiosUpgrade.exe 12abc", 12},
        {L"BiosUpgrade.exe -1", -1},
        {L"BiosUpgrade.exe 1612", 1612},
        {L"\"C:\\Program Files\\Tool\\BiosUpgrade.exe\" 1612", 1612},
        {L"BiosUpgrade.exe 1612 7", 1612},
        {L"BiosUpgrade.exe \"  +42x\"", 42},
        {L"BiosUpgrade.exe 99999999999", 2147483647},
    };
    // The failing command line is printed as a std::wstring, since a bare wide pointer would not
    // show as text.
    for (const auto& c : cases)
        EXPECT_EQ(ResumeArgumentFrom(c.commandLine), c.value) << ::testing::PrintToString(std::wstring(c.commandLine));
}

// A dash is refused only in front: "key-2.bin" passes, "-oa3.bin" does not. "C:oa3.bin" has no
// separator but still names a drive.
TEST(RecordedKeyPath, OnlyABareFileNameIsTaken) {
    const struct {
        const wchar_t* name;
        bool plain;
    } cases[] = {
        {L"oa3.bin", true},          {L"key-2.bin", true},        {L"", false},
        {L"C:\\keys\\oa3.bin", false}, {L"..\\oa3.bin", false},    {L"sub/oa3.bin", false},
        {L"C:oa3.bin", false},       {L"\"oa3.bin\"", false},     {L"oa3.bin\" /x", false},
        {L"oa 3.bin", false},        {L"/oa3.bin", false},        {L"-oa3.bin", false},
        {L"oa3.bin\n", false},       {L"..", false},              {L"oa3?.bin", false},
        {L"oa3.bin|calc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << ::testing::PrintToString(std::wstring(c.name));
}
}  // namespace
