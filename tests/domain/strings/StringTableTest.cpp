/*
 * Checks string tables read from XML. The fixture writes XML text to a temporary file, loads it
 * into a CStringTable and hands the table back, and the tests then question it through Lookup.
 * Further tests cover unusable files, reloading, two threads reading at once and the file chosen
 * for a locale number. The last test reads the two table files beside the test executable instead,
 * so they must lie there for it to pass.
 */
#include <gtest/gtest.h>

#include <thread>

#include "domain/strings/StringTable.h"
#include "support/TempFolder.h"

namespace {
class StringTableTest : public ::testing::Test {
protected:
    // Nothing here reports a failed load; the caller notices it through IsLoaded or through a
    // lookup that finds nothing.
    CStringTable LoadTable(const std::string& xml) {
        CStringTable table;
        table.Load(m_folder.Write(L"table.xml", xml));
        return table;
    }
    // Uses EXPECT_TRUE because ASSERT_TRUE can't be used in a function that returns a value. An
    // absent name is recorded as a failure and gives an empty string, so a test that expects an
    // empty value still fails when the entry is missing.
    static std::wstring Value(const CStringTable& table, const std::wstring& name) {
        std::wstring out;
        EXPECT_TRUE(table.Lookup(name, out)) << "no entry " << ::testing::PrintToString(name);
        return out;
    }
    TempFolder m_folder;
};

TEST_F(StringTableTest, LookupRules) {
    const CStringTable table = LoadTable(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<root>\n"
        "  <string name=\"XML_URL\">\"https://a.example/u.xml\"</string>\n"
        "  <string name=\"twice\">\"first\"</string>\n"
        "  <string name=\"twice\">\"second\"</string>\n"
        "  <deep><deeper><string name=\"nested\">\"found\"</string></deeper></deep>\n"
        "  <string>\"no name\"</string>\n"
        "  <string name=\"unquoted\">plain</string>\n"
        "  <string name=\"\xC3\x84rger\">\"umlaut\"</string>\n"
        "  <string name=\"amp\">\"a &amp; b\" <![CDATA[\"c<d\"]]></string>\n"
        "  <string name=\"chinese\">\"\xE5\xAE\x8C\xE6\x88\x90\"</string>\n"
        "</root>\n");
    ASSERT_TRUE(table.IsLoaded());
    EXPECT_EQ(Value(table, L"xml_url"), L"https://a.example/u.xml");  // A to Z folded
    EXPECT_EQ(Value(table, L"Xml_Url"), L"https://a.example/u.xml");
    EXPECT_EQ(Value(table, L"twice"), L"first");                       // first in document order
    EXPECT_EQ(Value(table, L"nested"), L"found");                      // at any depth
    EXPECT_EQ(Value(table, L"unquoted"), L"");                         // found, empty value
    // The blank between the two quoted parts lies outside the quotes and is dropped, so "a & b"
    // and "c<d" meet directly.
    EXPECT_EQ(Value(table, L"amp"), L"a & bc<d");                      // references and CDATA
    EXPECT_EQ(Value(table, L"chinese"), L"\u5B8C\u6210");
    EXPECT_EQ(Value(table, L"\u00C4rger"), L"umlaut");

    std::wstring out;
    EXPECT_FALSE(table.Lookup(L"\u00E4rger", out)) << "only A to Z are folded";
    EXPECT_FALSE(table.Lookup(L"xml_url ", out)) << "no trimming";
    EXPECT_FALSE(table.Lookup(L"", out)) << "an entry without a name is never matched";
}

TEST_F(StringTableTest, AbsentNameLeavesTheCallersStringAlone) {
    const CStringTable table = LoadTable("<r><string name=\"a\">\"A\"</string></r>");
    std::wstring out;
    // A hit first, so that the misses below are due to the name b and not to a table that failed
    // to load.
    ASSERT_TRUE(table.Lookup(L"a", out));
    std::wstring empty;
    EXPECT_FALSE(table.Lookup(L"b", empty));
    EXPECT_EQ(empty, L"");
    std::wstring kept = L"caller's";
    EXPECT_FALSE(table.Lookup(L"b", kept));
    EXPECT_EQ(kept, L"caller's");
}

TEST_F(StringTableTest, UnusableFilesLeaveNoTable) {
    // The malformed text breaks only after the value of a, so the lookup of a would show a
    // half-read table. The two DOCTYPE cases are well-formed XML and must still give no table.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"malformed", "<r><string name=\"a\">\"A\"</r>"},
        {"empty", ""},
        {"not xml", "just some text"},
        {"doctype", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"boom\">]><r><string name=\"a\">\"&e;\"</string></r>"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file:///c:/windows/win.ini\"><r><string name=\"a\">\"A\"</string></r>"},
    };
    for (const auto& c : cases) {
        CStringTable table;
        table.Load(m_folder.Write(L"bad.xml", c.bytes));
        EXPECT_FALSE(table.IsLoaded()) << c.name;
        std::wstring out;
        EXPECT_FALSE(table.Lookup(L"a", out)) << c.name;
    }
    CStringTable missing;
    missing.Load(m_folder.File(L"absent.xml"));
    EXPECT_FALSE(missing.IsLoaded());
}

TEST_F(StringTableTest, ReloadReplacesTheEarlierTable) {
    CStringTable table = LoadTable("<r><string name=\"a\">\"old\"</string></r>");
    // The second file has no entry a, so finding it afterwards would mean that the tables had been
    // merged.
    table.Load(m_folder.Write(L"second.xml", "<r><string name=\"b\">\"new\"</string></r>"));
    std::wstring out;
    EXPECT_FALSE(table.Lookup(L"a", out));
    EXPECT_EQ(Value(table, L"b"), L"new");
}

TEST_F(StringTableTest, LookupsFromTwoThreadsAtOnce) {
    std::string xml = "<r>";
    for (int i = 0; i < 200; ++i)
        xml += "<string name=\"n" + std::to_string(i) + "\">\"v" + std::to_string(i) + "\"</string>";
    xml += "</r>";
    const CStringTable table = LoadTable(xml);
    ASSERT_TRUE(table.IsLoaded());
    // Asks for "N0" to "N199" where the file has a small n, so both threads go through the folding
    // of names as well. The offset makes them start on different names: with 100 the first is (0 +
    // 100) % 200 = 100, and after 199 it goes on at 0.
    auto work = [&table](int offset, int* wrong) {
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < 200; ++i) {
                const int n = (i + offset) % 200;
                std::wstring out;
                if (!table.Lookup(L"N" + std::to_wstring(n), out) || out != L"v" + std::to_wstring(n)) ++*wrong;
            }
        }
    };
    // Each thread counts into an int of its own, read only after both joins, so the counting needs
    // no lock.
    int wrongA = 0;
    int wrongB = 0;
    std::thread a(work, 0, &wrongA);
    std::thread b(work, 100, &wrongB);
    a.join();
    b.join();
    EXPECT_EQ(wrongA + wrongB, 0);
}

// The low ten bits of a Windows locale number are the primary language, and 2052, 1028 and 3076
// all have 4 there. The choice therefore has to rest on more than those bits.
TEST(StringTableFile, ChosenByUserLocale) {
    EXPECT_STREQ(StringTableFileFor(2052), L"zh.xml");
    EXPECT_STREQ(StringTableFileFor(1028), L"default.xml");
    EXPECT_STREQ(StringTableFileFor(1033), L"default.xml");
    EXPECT_STREQ(StringTableFileFor(3076), L"default.xml");
}

// The shipped tables carry every name the program asks for, in both languages.
TEST(ShippedStringTables, HoldEveryName) {
    const wchar_t* names[] = {
        L"xml_url", L"local_dir", L"internet_image", L"default_image", L"internet_image_url",
        L"internet_image_update_interval", L"welcome", L"title", L"welcome_attention", L"cannot_continue", L"lookup",
        L"lookuping", L"low_30_power", L"low_10_power", L"no_internet", L"no_current_bios_version", L"manifest_download_error", L"new_bios",
        L"new_bios_desc", L"upgrade_timing", L"new_bios_imm_upgrade", L"new_bios_anon_upgrade", L"next_time_upgrade",
        L"download", L"downloading", L"bios_download_error", L"bios_checksum_error", L"upgrade", L"upgrading",
        L"upgrade_error", L"bios_no_key", L"obtain_key_error", L"inject_key_error", L"encryption_suspended",
        L"encryption_suspend_error", L"upgrade_not_applied", L"update_unfinishable", L"query_system_reboot", L"finish",
        L"current_bios_version_is_latest", L"upgrade_success_info", L"cannot_continue_unfinished",
        L"no_internet_unfinished", L"manifest_download_error_unfinished", L"next_time_upgrade_unfinished",
        L"bios_download_error_unfinished", L"bios_checksum_error_unfinished", L"bios_no_key_unfinished",
        L"obtain_key_error_unfinished", L"encryption_suspend_error_unfinished"};
    // The number of %s each text must hold in both files. FormatTemplate drops surplus arguments
    // and fills missing ones with nothing, so a wrong count would raise no error when the text is
    // used.
    const struct {
        const wchar_t* name;
        int placeholders;
    } formats[] = {{L"new_bios_desc", 2}, {L"current_bios_version_is_latest", 1}, {L"upgrade_success_info", 1}};
    wchar_t path[MAX_PATH] = {};
    std::wstring folder(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    folder.erase(folder.find_last_of(L'\\'));
    for (const wchar_t* file : {L"default.xml", L"zh.xml"}) {
        CStringTable table;
        table.Load(folder + L"\\" + file);
        ASSERT_TRUE(table.IsLoaded()) << ::testing::PrintToString(std::wstring(file));
        for (const wchar_t* name : names) {
            std::wstring value;
            EXPECT_TRUE(table.Lookup(name, value)) << Narrow(file) << ": " << Narrow(name);
            EXPECT_FALSE(value.empty()) << Narrow(file) << ": " << Narrow(name);
        }
        for (const auto& f : formats) {
            std::wstring value;
            table.Lookup(f.name, value);
            int count = 0;
            // Steps two characters on from each percent sign, so the second sign of "%%" is not
            // taken for a new start. In "100%% %s" the signs are found at 3 and 6, and the count
            // is 1. A sign at the very end has no partner and ends the test.
            for (size_t at = value.find(L'%'); at != std::wstring::npos; at = value.find(L'%', at + 2)) {
                ASSERT_LT(at + 1, value.size()) << Narrow(f.name);
                if (value[at + 1] == L's') ++count;
                else EXPECT_EQ(value[at + 1], L'%') << Narrow(file) << ": " << Narrow(f.name);
            }
            EXPECT_EQ(count, f.placeholders) << Narrow(file) << ": " << Narrow(f.name);
        }
        std::wstring url;
        table.Lookup(L"xml_url", url);
        // Searching backwards from position 0 can only match at the start, so this asks whether
        // the address begins with https.
        EXPECT_EQ(url.rfind(L"https://", 0), 0u) << Narrow(file);
        // Reports to the maker are there to be turned on, and off until they are.
        std::wstring reportUrl = L"unset";
        // The string starts as "unset", so being empty afterwards proves that the entry exists
        // with an empty value.
        EXPECT_TRUE(table.Lookup(L"report_url", reportUrl)) << Narrow(file);
        EXPECT_EQ(reportUrl, L"") << Narrow(file);
    }
}
}  // namespace
