/*
 * Runs a table of patterns through FormatTemplate and compares each result as a whole, so that
 * missing arguments, surplus ones and unknown percent sequences are all pinned down.
 */
#include <gtest/gtest.h>

#include "domain/strings/FormatTemplate.h"

namespace {
TEST(FormatTemplateTest, FillsOnlyPercentSAndPercentPercent) {
    struct Case {
        const wchar_t* pattern;
        std::initializer_list<std::wstring> arguments;
        const wchar_t* text;
    };
    const Case cases[] = {
        {L"Version %s: %s", {L"1.10", L"Fixes"}, L"Version 1.10: Fixes"},
        {L"100%% sure %s", {L"x"}, L"100% sure x"},
        {L"%s and %s", {L"one"}, L"one and "},          // missing argument: nothing
        {L"%d %n %x %5s", {L"a"}, L"%d %n %x %5s"},     // unknown sequences stand as written
        {L"ends in %", {L"a"}, L"ends in %"},
        {L"no placeholder", {L"a", L"b"}, L"no placeholder"},
        {L"%s%s%s", {L"a", L"b"}, L"ab"},
        {L"", {L"a"}, L""},
    };
    // With two arguments for three places, "%s%s%s" gives "ab": the third place becomes nothing.
    for (const Case& c : cases) EXPECT_EQ(FormatTemplate(c.pattern, c.arguments), c.text) << "pattern: " << ::testing::PrintToString(std::wstring(c.pattern));
}
}  // namespace
