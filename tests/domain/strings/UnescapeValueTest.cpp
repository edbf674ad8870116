#include <gtest/gtest.h>

#include "domain/strings/UnescapeValue.h"

namespace {
struct Case {
    const wchar_t* raw;
    const wchar_t* value;
};

class UnescapeValueTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnescapeValueTest, GivesTheValueBetweenQuotes) {
    std::wstring text = GetParam().raw;
    UnescapeValue(text);
    EXPECT_EQ(text, GetParam().value) << "raw: " << ::testing::PrintToString(std::wstring(GetParam().raw));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, UnescapeValueTest,
    ::testing::Values(Case{L"\"Done\"", L"Done"},                      // plain quoted value
                      Case{L"\"a\" \"b\"", L"ab"},                    // quoted parts joined, outside dropped
                      Case{L"no quotes", L""},                        // nothing quoted
                      Case{L"\"x\\ny\"", L"x\ny"},                    // \n is a line feed
                      Case{L"\"a\\tb\"", L"atb"},                     // other escapes keep the letter
                      Case{L"\"C:\\\\temp\"", L"C:\\temp"},           // doubled backslash
                      Case{L"\"C:\\temp\"", L"C:temp"},               // single backslash escapes t
                      Case{L"\"say \\\"hi\\\"\"", L"say \"hi\""},     // escaped quote kept
                      Case{L"\"abc", L"abc"},                         // unclosed quote runs to the end
                      Case{L"\"abc\\", L"abc"},                       // trailing backslash removed
                      Case{L"\"\"", L""},                             // empty value
                      Case{L"  \"  spaced \n out  \"  ", L"  spaced \n out  "},  // inner white space kept
                      Case{L"a\\\"b\"", L"b"},                        // backslash outside quotes escapes nothing
                      Case{L"\"100%\"", L"100%"}));
}  // namespace
