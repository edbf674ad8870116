/*
 * Checks how an update manifest is turned into an offer for an installed version, how its map
 * elements translate between dates and versions, and which files are refused outright. Small
 * string builders nest into one another to form the XML, the fixture writes it to update.xml, and
 * CManifest loads that file before a lookup runs on it. The tests hold two conventions for output:
 * ReadOffer empties the fields it has no value for, even after a failed load, while the map
 * lookups leave their output alone when they find nothing.
 */
#include <gtest/gtest.h>

#include "domain/discovery/Manifest.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "wizard/sheet/BiosSheet.h"

namespace {
// What an element that is not there reads as.
const wchar_t kAbsent[] = L"";
// A marker put into outputs before a call. It must differ from kAbsent, or an emptied field could
// not be told from an untouched one.
const wchar_t kBefore[] = L"before";
const char kEn[] = "<description language=\"en\">English</description>";
// UTF-8 bytes, three for each of the two characters, while kChinese holds the same text as two
// UTF-16 units. Comparing them shows that the text was decoded on the way.
const char kZh[] = "<description language=\"zh\">\xE4\xB8\xAD\xE6\x96\x87</description>";  // 中文
const wchar_t kChinese[] = L"\u4E2D\u6587";
const wchar_t kUrl[] = L"http://127.0.0.1/1.10.bin";
const wchar_t kMd5[] = L"0123456789abcdef0123456789abcdef";
// The strings from here to kComplete are built at run time from one another, in the order they
// stand in. Moving kComplete above kPath or kMaps would make it read strings that are not
// constructed yet.
const std::string kRelease = "<release><url>http://127.0.0.1/1.10.bin</url><md5>0123456789abcdef0123456789abcdef</md5>" +
                             std::string(kEn) + "</release>";
const std::string kPath = "<version current=\"1.09\" dest=\"1.10\">" + kRelease + "</version>";
const std::string kMaps = "<map date=\"03/15/2021\" ver=\"1.09\"/><map date=\"04/20/2022\" ver=\"1.10\"/>";
const std::string kComplete = "<update><device latestversion=\"1.10\">" + kPath + "</device>" + kMaps + "</update>";

std::string Device(const std::string& latest, const std::string& content) {
    return "<device latestversion=\"" + latest + "\">" + content + "</device>";
}
std::string Version(const std::string& current, const std::string& dest, const std::string& content) {
    return "<version current=\"" + current + "\" dest=\"" + dest + "\">" + content + "</version>";
}
std::string Update(const std::string& content) { return "<update>" + content + "</update>"; }
std::string Release(const std::string& content) { return "<release>" + content + "</release>"; }

// googletest makes a new fixture object for each test, so tests do not share a TempFolder. Rows
// within one test do, and write the same file name again.
class ManifestTest : public ::testing::Test {
protected:
    std::wstring Write(const std::string& bytes) { return m_folder.Write(L"update.xml", bytes); }
    // The manifest as the lookup reads it: once, from the file.
    CManifest Read(const std::string& bytes) {
        CManifest manifest;
        // A failed load is not reported here. The caller gets a CManifest that nothing was loaded
        // into, and a row that expects an offer then fails at the lookup.
        if (!manifest.Load(Write(bytes))) return CManifest();
        return manifest;
    }

    TempFolder m_folder;
};

// The last device in document order gives latest. Among its direct version children, the first
// whose current equals the installed version, ignoring letter case, gives the target, and the
// first child node of that version holds url, md5 and descriptions. With devices 1.10 and 2.00 and
// a fitting path only in the first, latest is 2.00 and there is no offer.
TEST_F(ManifestTest, OfferRules) {
    // Element text arrives trimmed at its ends with inner blanks kept, while attribute values
    // arrive untouched: "Two  words" keeps both blanks, and a latestversion of " 1.10 " stays
    // padded.
    const struct {
        const char* rule;
        std::string xml;
        const wchar_t* installed;
        // Decides which description is wanted. With 2052 a zh text wins over en wherever it
        // stands, and en serves when there is no zh; with the other values used here only en is
        // taken. Within the wanted language the last text wins.
        LCID lcid;
        // False means that no path fits or that the fitting one is incomplete. A matching version
        // without dest ends the search, so a complete one after it is not tried.
        bool found;
        // Can be filled although found is false: for an installed 1.08 the device still announces
        // 1.10. It is empty when there is no device, or when a device lacks latestversion, even
        // one before the last.
        const wchar_t* latest;
        // Compared with offer.target. It need not equal latest: of two paths from 1.09 the first
        // leads to 1.10 although the device announces 1.20.
        const wchar_t* dest;
        // Url and md5 are taken independently, the last of each winning. A missing one reads as
        // empty and does not spoil the offer.
        const wchar_t* url;
        const wchar_t* md5;
        // A description without a language in the chosen path voids the whole offer, including a
        // url and md5 that stand before it. In a path that is not chosen it does no harm.
        const wchar_t* description;
    } cases[] = {
        {"complete entry", kComplete, L"1.09", 1033, true, L"1.10", L"1.10", kUrl, kMd5, L"English"},
        {"only the last device counts, even when the first alone has a path",
         Update(Device("1.10", kPath) + Device("2.00", Version("0.1", "2.00", Release("<url>x</url>")))), L"1.09",
         1033, false, L"2.00", kAbsent, kAbsent, kAbsent, kAbsent},
        {"the last device's path is used",
         Update(Device("1.10", kPath) + Device("1.20", Version("1.09", "1.20", Release("<url>B</url>")))), L"1.09",
         1033, true, L"1.20", L"1.20", L"B", kAbsent, kAbsent},
        {"current differs from the installed version in letter case",
         Update(Device("V1.20", Version("v1.09a", "V1.20", kRelease))), L"V1.09A", 1033, true, L"V1.20", L"V1.20",
         kUrl, kMd5, L"English"},
        {"first of two paths with the same current",
         Update(Device("1.20", Version("1.09", "1.10", Release("<url>A</url>")) +
                                   Version("1.09", "1.11", Release("<url>B</url><md5>b</md5>")))),
         L"1.09", 1033, true, L"1.20", L"1.10", L"A", kAbsent, kAbsent},
        {"a version without current is passed over",
         Update(Device("1.10", "<version dest=\"9.9\">" + Release("<url>wrong</url>") + "</version>" + kPath)),
         L"1.09", 1033, true, L"1.10", L"1.10", kUrl, kMd5, L"English"},
        {"a path below another element is not the device's",
         Update(Device("1.10", "<group>" + kPath + "</group>")), L"1.09", 1033, false, L"1.10", kAbsent, kAbsent,
         kAbsent, kAbsent},
        {"no path for the installed version", kComplete, L"1.08", 1033, false, L"1.10", kAbsent, kAbsent, kAbsent,
         kAbsent},
        {"installed version with a trailing blank", kComplete, L"1.09 ", 1033, false, L"1.10", kAbsent, kAbsent,
         kAbsent, kAbsent},
        {"no device", Update(kMaps), L"1.09", 1033, false, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent},
        {"device in other letter case is not found",
         Update("<Device latestversion=\"1.10\">" + kPath + "</Device>"), L"1.09", 1033, false, kAbsent, kAbsent,
         kAbsent, kAbsent, kAbsent},
        {"version, url, md5, description in any letter case",
         Update(Device("1.10", "<VERSION current=\"1.09\" dest=\"1.10\"><Release><URL>u</URL><Md5>m</Md5>"
                               "<DESCRIPTION language=\"EN\">English</DESCRIPTION></Release></VERSION>")),
         L"1.09", 1033, true, L"1.10", L"1.10", L"u", L"m", L"English"},
        {"the root element is the device", Device("1.10", kPath), L"1.09", 1033, true, L"1.10", L"1.10", kUrl, kMd5,
         L"English"},
        {"a device at any depth", Update("<a><b>" + Device("1.10", kPath) + "</b></a>"), L"1.09", 1033, true,
         L"1.10", L"1.10", kUrl, kMd5, L"English"},
        {"a comment before the wrapper: found, nothing read",
         Update(Device("1.10", Version("1.09", "1.10", "<!-- next release -->" + kRelease))), L"1.09", 1033, true,
         L"1.10", L"1.10", kAbsent, kAbsent, kAbsent},
        {"absent url and md5 keep their values", Update(Device("1.10", Version("1.09", "1.10", Release(kEn)))),
         L"1.09", 1033, true, L"1.10", L"1.10", kAbsent, kAbsent, L"English"},
        {"the last url and md5 win",
         Update(Device("1.10", Version("1.09", "1.10", Release("<url>1</url><md5>a</md5><url>2</url><md5>b</md5>")))),
         L"1.09", 1033, true, L"1.10", L"1.10", L"2", L"b", kAbsent},
        {"other children are ignored",
         Update(Device("1.10", Version("1.09", "1.10", Release("<size>5</size><url>u</url><note>n</note>")))),
         L"1.09", 1033, true, L"1.10", L"1.10", L"u", kAbsent, kAbsent},
        {"indented manifest, text ends trimmed by the parser",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update>\n  <device latestversion=\"1.10\">\n"
         "    <version current=\"1.09\" dest=\"1.10\">\n      <release>\n"
         "        <url>\n          http://127.0.0.1/1.10.bin\n        </url>\n"
         "        <md5> 0123456789abcdef0123456789abcdef </md5>\n"
         "        <description language=\"en\">\n          Two  words\n        </description>\n"
         "      </release>\n    </version>\n  </device>\n</update>\n",
         L"1.09", 1033, true, L"1.10", L"1.10", kUrl, kMd5, L"Two  words"},
        {"attribute values are not trimmed", Update(Device(" 1.10 ", Version(" 1.09", "1.10 ", kRelease))), L" 1.09",
         1033, true, L" 1.10 ", L"1.10 ", kUrl, kMd5, L"English"},
        // The user's language.
        {"2052: zh then en keeps the Chinese text",
         Update(Device("1.10", Version("1.09", "1.10", Release(std::string(kZh) + kEn)))), L"1.09", 2052, true,
         L"1.10", L"1.10", kAbsent, kAbsent, kChinese},
        {"2052: en then zh, the Chinese text replaces the English",
         Update(Device("1.10", Version("1.09", "1.10", Release(std::string(kEn) + kZh)))), L"1.09", 2052, true,
         L"1.10", L"1.10", kAbsent, kAbsent, kChinese},
        {"2052: only en gives the English text", Update(Device("1.10", Version("1.09", "1.10", Release(kEn)))),
         L"1.09", 2052, true, L"1.10", L"1.10", kAbsent, kAbsent, L"English"},
        {"2052: language ZH counts as Chinese",
         Update(Device("1.10", Version("1.09", "1.10",
                                       Release("<description language=\"ZH\">\xE4\xB8\xAD\xE6\x96\x87</description>" +
                                               std::string(kEn))))),
         L"1.09", 2052, true, L"1.10", L"1.10", kAbsent, kAbsent, kChinese},
        {"2052: the last of two Chinese texts",
         Update(Device("1.10", Version("1.09", "1.10",
                                       Release(std::string(kZh) + "<description language=\"zh\">second</description>")))),
         L"1.09", 2052, true, L"1.10", L"1.10", kAbsent, kAbsent, L"second"},
        {"2052: other languages are ignored",
         Update(Device("1.10", Version("1.09", "1.10",
                                       Release("<description language=\"fr\">Fran</description>"
                                               "<description language=\"zh-CN\">x</description>")))),
         L"1.09", 2052, true, L"1.10", L"1.10", kAbsent, kAbsent, kAbsent},
        {"1033: only zh leaves the description", Update(Device("1.10", Version("1.09", "1.10", Release(kZh)))),
         L"1.09", 1033, true, L"1.10", L"1.10", kAbsent, kAbsent, kAbsent},
        {"1033: en then zh keeps the English text",
         Update(Device("1.10", Version("1.09", "1.10", Release(std::string(kEn) + kZh)))), L"1.09", 1033, true,
         L"1.10", L"1.10", kAbsent, kAbsent, L"English"},
        {"1033: the last English text",
         Update(Device("1.10", Version("1.09", "1.10",
                                       Release(std::string(kEn) + kZh + "<description language=\"En\">later</description>")))),
         L"1.09", 1033, true, L"1.10", L"1.10", kAbsent, kAbsent, L"later"},
        {"1028 (Taiwan) is not the Chinese locale",
         Update(Device("1.10", Version("1.09", "1.10", Release(std::string(kZh) + kEn)))), L"1.09", 1028, true,
         L"1.10", L"1.10", kAbsent, kAbsent, L"English"},
        // Incomplete entries end like a manifest without an offer, with nothing half written.
        {"the device without latestversion",
         Update("<device>" + kPath + "</device>"), L"1.09", 1033, false, kAbsent, kAbsent, kAbsent, kAbsent,
         kAbsent},
        {"an earlier device without latestversion",
         Update("<device/>" + Device("1.10", kPath)), L"1.09", 1033, false, kAbsent, kAbsent, kAbsent, kAbsent,
         kAbsent},
        {"the matching version without dest",
         Update(Device("1.10", "<version current=\"1.09\">" + kRelease + "</version>")), L"1.09", 1033, false,
         L"1.10", kAbsent, kAbsent, kAbsent, kAbsent},
        {"the matching version without any child",
         Update(Device("1.10", "<version current=\"1.09\" dest=\"1.10\"/>")), L"1.09", 1033, false, L"1.10",
         kAbsent, kAbsent, kAbsent, kAbsent},
        {"a description without language",
         Update(Device("1.10", Version("1.09", "1.10",
                                       Release("<url>u</url><md5>m</md5>" + std::string(kEn) +
                                               "<description>none</description>")))),
         L"1.09", 1033, false, L"1.10", kAbsent, kAbsent, kAbsent, kAbsent},
        {"an incomplete first match is not replaced by a later one",
         Update(Device("1.10", "<version current=\"1.09\">" + kRelease + "</version>" + kPath)), L"1.09", 1033,
         false, L"1.10", kAbsent, kAbsent, kAbsent, kAbsent},
        {"a description without language in a path not taken",
         Update(Device("1.10", Version("1.08", "1.10", Release("<description>none</description>")) + kPath)),
         L"1.09", 1033, true, L"1.10", L"1.10", kUrl, kMd5, L"English"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // All six fields start with the marker, so one that ReadOffer did not clear would show up
        // as L"before".
        ManifestOffer offer{kBefore, kBefore, kBefore, kBefore, kBefore, kBefore};
        // The lcid is reduced to a yes or no before the manifest sees it, so 1028 and 1033 both
        // arrive as false.
        EXPECT_EQ(Read(c.xml).ReadOffer(c.installed, c.lcid == 2052, offer), c.found);
        EXPECT_EQ(offer.latest, c.latest);
        EXPECT_EQ(offer.target, c.dest);
        EXPECT_EQ(offer.url, c.url);
        EXPECT_EQ(offer.md5, c.md5);
        EXPECT_EQ(offer.description, c.description);
    }
}

// Beside the MD5, in any letter case; a manifest without it reads as before.
TEST_F(ManifestTest, Sha256IsReadWhenThereIsOne) {
    // Sixty-four characters, the length of a SHA-256 in hex. The rows with L"B" and L"2" show that
    // ReadOffer does not check the length and hands the text on as it stands.
    const std::string sha256 = std::string(64, 'a');
    const struct {
        const char* what;
        std::string release;
        const wchar_t* expected;
    } cases[] = {
        {"none", kRelease, kAbsent},
        {"after the md5", Release("<url>u</url><md5>m</md5><sha256>" + sha256 + "</sha256>"), L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"in upper case, before the url", Release("<SHA256>B</SHA256><url>u</url>"), L"B"},
        {"the last one", Release("<sha256>1</sha256><sha256>2</sha256>"), L"2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CManifest manifest = Read(Update(Device("1.10", Version("1.09", "1.10", c.release)) + kMaps));
        ManifestOffer offer;
        ASSERT_TRUE(manifest.ReadOffer(L"1.09", false, offer));
        EXPECT_EQ(offer.sha256, c.expected);
    }
}

// Both lookups take the first map, in document order, whose key matches and which also has the
// attribute asked for. Given 03/15/2021 once without ver and once with ver 1.09, the date lookup
// skips the first and answers 1.09. Keys are compared as text, ignoring letter case, so 3/15/2021
// does not find 03/15/2021.
TEST_F(ManifestTest, MapRules) {
    const struct {
        const char* rule;
        std::string xml;
        const wchar_t* date;
        const wchar_t* version;  // the map's answer, nullptr for none
    } byDate[] = {
        {"written identically", kComplete, L"03/15/2021", L"1.09"},
        {"letters in other case", Update("<map date=\"15-Mar-2021\" ver=\"1.09\"/>"), L"15-MAR-2021", L"1.09"},
        {"without the leading zero", kComplete, L"3/15/2021", nullptr},
        {"with a trailing blank", kComplete, L"03/15/2021 ", nullptr},
        {"not listed", kComplete, L"01/01/2019", nullptr},
        {"the first of two maps with the date",
         Update("<map date=\"03/15/2021\" ver=\"first\"/><map date=\"03/15/2021\" ver=\"second\"/>"), L"03/15/2021",
         L"first"},
        {"a map with the date but no ver is passed over",
         Update("<map date=\"03/15/2021\"/><map date=\"03/15/2021\" ver=\"1.09\"/>"), L"03/15/2021", L"1.09"},
        {"only maps without ver", Update("<map date=\"03/15/2021\"/>"), L"03/15/2021", nullptr},
        {"maps at any depth", Update("<maps><old><map date=\"03/15/2021\" ver=\"1.09\"/></old></maps>"),
         L"03/15/2021", L"1.09"},
        {"the root is a map", "<map date=\"03/15/2021\" ver=\"1.09\"/>", L"03/15/2021", L"1.09"},
        {"map in other letter case is not found", Update("<Map date=\"03/15/2021\" ver=\"1.09\"/>"), L"03/15/2021",
         nullptr},
        {"attribute names are exact", Update("<map Date=\"03/15/2021\" VER=\"1.09\"/>"), L"03/15/2021", nullptr},
    };
    for (const auto& c : byDate) {
        SCOPED_TRACE(c.rule);
        std::wstring version = kBefore;
        // A nullptr in the table means that the lookup has to return false, and the next check
        // then wants the marker still in place.
        EXPECT_EQ(Read(c.xml).FindVersionByDate(c.date, version), c.version != nullptr);
        EXPECT_EQ(version, c.version ? c.version : kBefore);
    }

    const struct {
        const char* rule;
        std::string xml;
        const wchar_t* version;
        const wchar_t* date;
    } byVersion[] = {
        {"listed", kComplete, L"1.10", L"04/20/2022"},
        {"letters in other case", Update("<map date=\"04/20/2022\" ver=\"V1.10b\"/>"), L"v1.10B", L"04/20/2022"},
        {"not listed", kComplete, L"1.11", nullptr},
        {"a map with the version but no date is passed over",
         Update("<map ver=\"1.10\"/><map ver=\"1.10\" date=\"04/20/2022\"/>"), L"1.10", L"04/20/2022"},
        {"the first of two", Update("<map ver=\"1.10\" date=\"a\"/><map ver=\"1.10\" date=\"b\"/>"), L"1.10", L"a"},
    };
    for (const auto& c : byVersion) {
        SCOPED_TRACE(c.rule);
        std::wstring date = kBefore;
        EXPECT_EQ(Read(c.xml).FindDateByVersion(c.version, date), c.date != nullptr);
        EXPECT_EQ(date, c.date ? c.date : kBefore);
    }
}

// Turns ASCII into UTF-16 by setting a zero byte beside each character: '<' becomes 3C 00 in
// little-endian order and 00 3C in big-endian. Text beyond ASCII would come out wrong; kComplete
// qualifies because its only description is the English one.
std::string Utf16(const std::string& ascii, bool bigEndian, bool byteOrderMark) {
    std::string bytes;
    if (byteOrderMark) bytes += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (bigEndian) bytes += '\0';
        bytes += c;
        if (!bigEndian) bytes += '\0';
    }
    return bytes;
}

// Network input that is not a plain manifest is refused quickly, whatever it would have said.
TEST_F(ManifestTest, HostileFilesAreUnreadable) {
    // Entity l0 is three letters and each later one is ten times the one before, so l9 stands for
    // a billion copies, three billion characters, out of a file of about a kilobyte.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE update [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><update><device latestversion=\"&l9;\">" + kPath + "</device><map date=\"03/15/2021\" ver=\"&l9;\"/>" +
              "<map date=\"&l9;\" ver=\"1.10\"/></update>";
    const std::string blanks(4096, ' ');
    std::string nested;
    nested.reserve(800000);
    for (int i = 0; i < 100000; ++i) nested += "<a>";
    nested += kComplete;
    for (int i = 0; i < 100000; ++i) nested += "</a>";
    // Takes off the nine characters of the closing tag and opens a comment as filler, so the
    // document stays well-formed and only its size is left to object to.
    std::string tooLarge = kComplete.substr(0, kComplete.size() - 9) + "<!--";
    // Leaves room for the three characters of --> and the nine of </update>, and the 1 added
    // pushes the file one byte over. With a limit of 1000 and 400 bytes so far, 589 fillers give
    // 400 + 589 + 3 + 9 = 1001.
    tooLarge += std::string(kMaxManifestBytes - tooLarge.size() - 3 - 9 + 1, 'x') + "-->" + "</update>";
    ASSERT_EQ(tooLarge.size(), kMaxManifestBytes + 1);
    std::string binary = "\x89PNG\r\n\x1a\n";
    // 37 is odd, so the products modulo 256 go through all byte values before they repeat: 0, 37,
    // 74 and on, with 3 at i = 7. The 4096 bytes hold that sequence sixteen times, zero bytes
    // included.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 37 % 256);

    // A document type is refused in itself, even in lower case and when it defines no entity.
    // UTF-16 is refused with or without a byte order mark, although the text inside is the
    // manifest that OfferRules accepts.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"entity expansion", laughs},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE update [<!ENTITY x SYSTEM \"file:///c:/windows/win.ini\">]>"
         "<update><device latestversion=\"&x;\">" + kPath + "</device><map date=\"03/15/2021\" ver=\"&x;\"/>"
         "<map date=\"&x;\" ver=\"1.10\"/></update>"},
        {"external document type", "<?xml version=\"1.0\"?><!DOCTYPE update SYSTEM \"http://127.0.0.1:9/u.dtd\">" +
                                       kComplete},
        {"internal document type", "<!DOCTYPE update [<!ELEMENT update ANY>]>" + kComplete},
        {"document type after a comment", "<!-- x --><!doctype update>" + kComplete},
        {"UTF-16 little-endian", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kComplete, false, true)},
        {"UTF-16 big-endian", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kComplete, true, true)},
        {"UTF-16 without byte order mark", Utf16(kComplete, false, false)},
        {"100000 levels deep", nested},
        {"larger than the limit", tooLarge},
        {"empty", ""},
        {"white space only", blanks},
        {"not XML", "Not Found"},
        {"an HTML error page", "<html><body><h1>404 Not Found<br></h1></body></html>"},
        {"cut short", kComplete.substr(0, kComplete.size() / 2)},
        {"two roots", kComplete + kComplete},
        {"binary", binary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = Write(c.bytes);
        const DWORD start = ::GetTickCount();
        ManifestOffer offer{kBefore, kBefore, kBefore, kBefore, kBefore, kBefore};
        std::wstring version = kBefore;
        std::wstring date = kBefore;
        CManifest manifest;
        EXPECT_FALSE(manifest.Load(path));
        // The lookups run although the load failed, since a refused file must leave nothing behind
        // that they could answer from.
        EXPECT_FALSE(manifest.ReadOffer(L"1.09", false, offer));
        EXPECT_FALSE(manifest.FindVersionByDate(L"03/15/2021", version));
        EXPECT_FALSE(manifest.FindDateByVersion(L"1.10", date));
        // Unsigned subtraction gives the right span even if the tick counter wraps in between:
        // from 0xFFFFFFF0 to 0x10 is 32 ms.
        EXPECT_LT(::GetTickCount() - start, 3000u);
        EXPECT_EQ(version, kBefore);
        EXPECT_EQ(date, kBefore);
        EXPECT_EQ(offer.latest, kAbsent);
        EXPECT_EQ(offer.target, kAbsent);
        EXPECT_EQ(offer.url, kAbsent);
        EXPECT_EQ(offer.md5, kAbsent);
        EXPECT_EQ(offer.description, kAbsent);
    }

    std::wstring version = kBefore;
    CManifest absent;
    // A file that is not there behaves like a refused one: the load fails and the map lookup
    // leaves its output alone.
    EXPECT_FALSE(absent.Load(m_folder.File(L"absent.xml")));
    EXPECT_FALSE(absent.FindVersionByDate(L"03/15/2021", version));
    EXPECT_EQ(version, kBefore);
}

// The refusals above are not the readers refusing everything: the same manifest in the forms a
// server may send it is read.
TEST_F(ManifestTest, AcceptedForms) {
    // Built like tooLarge but without the extra byte. Together the two fix the limit as inclusive:
    // kMaxManifestBytes is read, one more is refused.
    std::string atLimit = kComplete.substr(0, kComplete.size() - 9) + "<!--";
    atLimit += std::string(kMaxManifestBytes - atLimit.size() - 3 - 9, 'x') + "-->" + "</update>";
    ASSERT_EQ(atLimit.size(), kMaxManifestBytes);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"exactly at the size limit", atLimit},
        {"UTF-8 with byte order mark", "\xEF\xBB\xBF" + kComplete},
        {"with XML declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + kComplete + "\r\n"},
        {"CRLF line ends and comments", "<!-- update -->\r\n" + kComplete + "\r\n<!-- end -->"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = Write(c.bytes);
        ManifestOffer offer;
        std::wstring version;
        CManifest manifest;
        ASSERT_TRUE(manifest.Load(path));
        EXPECT_TRUE(manifest.ReadOffer(L"1.09", false, offer));
        EXPECT_EQ(offer.latest, L"1.10");
        EXPECT_EQ(offer.url, kUrl);
        // The maps stand after the device, so this answer also shows that reading went on beyond
        // the offer.
        EXPECT_TRUE(manifest.FindVersionByDate(L"03/15/2021", version));
        EXPECT_EQ(version, L"1.09");
    }
}
}  // namespace
