// BiosPublish as the maker runs it: the real program on real files, judged by what it prints,
// its exit code and the files it leaves.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "domain/discovery/Manifest.h"
#include "domain/discovery/ManifestSignature.h"
#include "domain/discovery/OfferDecision.h"
#include "domain/retrieval/ImageVerification.h"
#include "platform/Holders.h"
#include "publish/ManifestTree.h"
#include "publish/VersionOrder.h"
#include "publish/PublishTool.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {
TEST(PublishCheck, ReportsEachProblemWithItsLine) {
    const std::string image = Image('a', 64 * 1024);
    const std::string clean = CleanManifest(image);
    // The same size as the image and one bit different, so its digests are well-formed but wrong:
    // only a comparison with the real file can tell.
    std::string other = image;
    other[5] ^= 1;
    // Each row spoils the clean manifest in one place and expects exactly one problem in return.
    // The line numbers belong to the text CleanManifest writes: 3 and 4 hold the two dates, 6 the
    // path, 8 the URL, 9 and 10 the digests. A line added to that text moves all that follow.
    // Where a row inserts a line of its own, as with <rollout> at 11, the number is that of the
    // inserted line.
    const struct {
        const char* what;
        std::string manifest;
        // Empty when check gets the manifest alone; digests can then be judged by their form only,
        // which is why the rows with a wrong but well-formed digest supply the image.
        std::string image;  // given to the check as vOXA-1.10.bin
        long line;          // 0: the clean manifest, no problem
        const char* words;
    } cases[] = {
        {"clean, with its image", clean, image, 0, ""},
        {"not well-formed", Replaced(clean, "</release>", "</releas>"), "", 13, "not well-formed"},
        {"a description without its language",
         Replaced(clean, "<description language=\"en\">", "<description lang=\"en\">"), "", 11, "without language"},
        {"a comment where the wizard looks for the release",
         Replaced(clean, "dest=\"1.10\">", "dest=\"1.10\"><!-- 1.10 -->"), "", 6, "must be the release element"},
        {"an MD5 of another file beside the right SHA-256", Replaced(clean, Md5Of(image), Md5Of(other)), image, 9,
         "<md5> does not match image"},
        {"a SHA-256 of another file beside the right MD5", Replaced(clean, Sha256Of(image), Sha256Of(other)), image, 10,
         "<sha256> does not match image"},
        // A wizard that requires signed manifests refuses a release named by MD5 alone.
        {"no SHA-256", Replaced(clean, "        <sha256>" + Sha256Of(image) + "</sha256>\n", ""), "", 7,
         "no <sha256>: a wizard that requires signed manifests refuses the path from 1.09"},
        {"an empty SHA-256", Replaced(clean, Sha256Of(image), ""), "", 10, "<sha256> is not 64 hexadecimal digits"},
        {"an image past the size limit", clean, std::string(8 * 1024 * 1024 + 1, 'x'), 8, "limit of 8388608"},
        {"a URL that is not https", Replaced(clean, "https://", "http://"), "", 8, "not https"},
        {"no Chinese description", Replaced(clean, "<description language=\"zh\">", "<description language=\"fr\">"),
         "", 7, "no description in \"zh\" for the users of zh.xml"},
        {"an installed version the map lacks", Replaced(clean, "ver=\"1.09\"", "ver=\"1.08\""), "", 6,
         "1.09 has no release date in the map"},
        {"a date the firmware never reports", Replaced(clean, "05/20/2025", "5/20/2025"), "", 3, "MM/DD/YYYY"},
        {"a day before its month", Replaced(clean, "09/01/2025", "31/12/2025"), "", 4, "not a real date"},
        {"a day its month does not have", Replaced(clean, "09/01/2025", "02/30/2025"), "", 4, "not a real date"},
        {"29 February of a year that is not leap", Replaced(clean, "05/20/2025", "02/29/2025"), "", 3,
         "not a real date"},
        {"a release dated before the version it upgrades", Replaced(clean, "09/01/2025", "01/01/2025"), "", 6,
         "1.10 is dated 01/01/2025, not later than 1.09 (05/20/2025)"},
        {"a release dated the day of the version it upgrades",
         Replaced(Replaced(clean, "09/01/2025", "05/20/2026"), "05/20/2025", "05/20/2026"), "", 4,
         "already names 1.09"},
        {"a rollout share past 100", Replaced(clean, "</sha256>\n", "</sha256>\n        <rollout>101</rollout>\n"), "", 11,
         "<rollout> \"101\" is not a whole number 0 to 100"},
        {"a rollout share written as per cent", Replaced(clean, "</sha256>\n", "</sha256>\n        <rollout>5%</rollout>\n"),
         "", 11, "is not a whole number 0 to 100"},
        {"a latestversion that is not the newest", Replaced(clean, "latestversion=\"1.10\"", "latestversion=\"1.09\""),
         "", 5, "latestversion 1.09 is not the newest release: 1.10"},
        {"1.9 before 1.10",
         Replaced(Replaced(clean, "ver=\"1.09\"", "ver=\"1.9\""), "current=\"1.09\"", "current=\"1.9\""), "", 4,
         "takes 1.10 for older than 1.9"},
        {"clean, with a signing time", Replaced(clean, "<update>", "<update signed=\"2026-12-16T14:00:00Z\">"), image,
         0, ""},
        {"a signing time written by hand that is no time",
         Replaced(clean, "<update>", "<update signed=\"2026-12-16 14:00\">"), "", 2, "signed=\"2026-12-16 14:00\" is not a time"},
        {"an expiry written by hand that is no time",
         Replaced(clean, "<update>", "<update signed=\"2026-12-16T14:00:00Z\" expires=\"in 90 days\">"), "", 2,
         "expires=\"in 90 days\" is not a time"},
        {"a second path from the same version",
         Replaced(clean, "  </device>", "    <version current=\"1.09\" dest=\"1.10\"><release/></version>\n  </device>"),
         "", 15, "never read: the path from 1.09 on line 6 comes first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring manifest = folder.Write(L"update.xml", c.manifest);
        std::wstring arguments = L"check " + Quote(manifest);
        // The image is written under the name the release has, and passed only when the row brings
        // one.
        if (!c.image.empty()) arguments += L" " + Quote(folder.Write(L"vOXA-1.10.bin", c.image));
        const ToolRun run = Publish(arguments);
        if (c.line == 0) {
            EXPECT_EQ(run.exitCode, 0u);
            // Exactly one line: a clean manifest must not bring a remark along with it.
            ASSERT_EQ(run.lines.size(), 1u);
            EXPECT_EQ(run.lines[0], Narrow(manifest) + ": no problems");
            continue;
        }
        EXPECT_EQ(run.exitCode, 1u);
        // One mistake must not set off a chain of messages. If it does, the text shown is the
        // second line, the first one too many: 1 % size is 1 for two lines or more. The check for
        // empty comes first, as a remainder by 0 is not defined.
        ASSERT_EQ(run.lines.size(), 1u) << (run.lines.empty() ? "" : run.lines[1 % run.lines.size()]);
        const std::string place = Narrow(manifest) + ":" + std::to_string(c.line) + ": ";
        // The form is path, line, message, and the path has to stand at the very start of the
        // line.
        EXPECT_EQ(run.lines[0].rfind(place, 0), 0u) << run.lines[0];
        EXPECT_NE(run.lines[0].find(c.words), std::string::npos) << run.lines[0];
    }
}

TEST(PublishCheck, VersionsInNumericOrder) {
    // Parts are compared as numbers, so 1.9 comes before 1.10 and a leading zero does not count:
    // 1.09 equals 1.9. A letter after the number places 1.9a between 1.9 and 1.10, and an empty
    // version comes before any shown here.
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        int order;
    } cases[] = {
        {L"1.9", L"1.10", -1},  {L"1.09", L"1.10", -1}, {L"1.09", L"1.9", 0},  {L"2.0", L"1.99", 1},
        {L"1.9", L"1.9a", -1},  {L"1.9a", L"1.10", -1}, {L"V1.2", L"V1.12", -1}, {L"1.2.3", L"1.2.10", -1},
        {L"1.10", L"1.10", 0},  {L"", L"1", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersionsNumerically(c.a, c.b), c.order) << Narrow(c.a) << " / " << Narrow(c.b);
        // The same pair the other way round must give the opposite sign, or a sort that relies on
        // the function could go wrong.
        EXPECT_EQ(CompareVersionsNumerically(c.b, c.a), -c.order) << Narrow(c.b) << " / " << Narrow(c.a);
    }
}

// Wine's parser tells no line for a document that is not well-formed: the text is searched.
TEST(PublishCheck, LineOfTheFirstBreakOfXml) {
    const struct {
        const char* what;
        std::string text;
        long line;
    } cases[] = {
        {"well-formed", "<a>\n<b x='>'/>\n<!-- <c> -->\n<![CDATA[<d>]]>&amp;&#10;&#x41;\n</a>", 0},
        {"an end tag of another element", "<a>\n<b>\n</c>\n</a>", 3},
        {"an element never closed", "<a>\n<b>\n</a>", 3},
        {"the root never closed", "<a>\n<b/>\n", 1},
        {"a bare ampersand", "<a>\nfish & chips\n</a>", 2},
        {"a comment never ended", "<a>\n<!-- note\n</a>", 2},
        {"a tag never ended", "<a>\n<b x=\"1\"\n<c/></a>", 2},
        {"a '<' in an attribute", "<a>\n<b x=\"1<2\"/>\n</a>", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(FirstMalformedLine(c.text), c.line) << c.what;
    EXPECT_EQ(StartTagLines("<a>\n<b x='>\n'/><!-- <c>\n -->\n<d/></a>"), (std::vector<long>{1, 2, 5}));
}

TEST(PublishAdd, ReleasesAddedThenCheckedAsTheWizardReadsThem) {
    TempFolder folder;
    // No file is there yet: the first add has to create the manifest.
    const std::wstring manifest = folder.File(L"update.xml");
    const std::string first = Image('1', 40000);
    const std::string second = Image('2', 50000);
    const std::wstring firstImage = folder.Write(L"vOXA-1.09.bin", first);
    const std::wstring secondImage = folder.Write(L"vOXA-1.10.bin", second);
    // Written as escapes, so the test does not depend on the encoding the compiler assumes for
    // this source.
    const std::wstring chinese = L" --description zh \"\u66F4\u957F\"";

    // 1.08 is new to the manifest, so its release date has to come along after the @. That date is
    // how a tablet's firmware is recognised later.
    ToolRun run = Publish(L"add " + Quote(manifest) + L" --image " + Quote(firstImage) +
                      L" --version 1.09 --from 1.08@01/10/2025 --date 05/20/2025"
                      L" --url https://updates.example.com/vOXA-1.09.bin --description en \"Longer battery life.\"" +
                      chinese);
    ASSERT_EQ(run.exitCode, 0u) << (run.lines.empty() ? "" : run.lines[0]);
    // Neither version needs a date now: the first add wrote 1.08 into the map, and 1.09 too as its
    // own release. The path from 1.08 led to 1.09 until here and must now lead to 1.10, without a
    // second path beside it.
    run = Publish(L"add " + Quote(manifest) + L" --image " + Quote(secondImage) +
                  L" --version 1.10 --from 1.08 --from 1.09 --date 09/01/2025"
                  L" --url https://updates.example.com/vOXA-1.10.bin --description en Faster" + chinese);
    ASSERT_EQ(run.exitCode, 0u) << (run.lines.empty() ? "" : run.lines[0]);

    // With the image given, check also compares the size and digests add wrote with the real file.
    run = Publish(L"check " + Quote(manifest) + L" " + Quote(secondImage));
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.lines, std::vector<std::string>{Narrow(manifest) + ": no problems"});

    // What a tablet on either older firmware is offered, by the wizard's reader and decision.
    CManifest read;
    ASSERT_TRUE(read.Load(manifest));
    // The dates of 1.08 and 1.09. The decision is asked by the installed firmware's date, not by
    // its version.
    for (const wchar_t* date : {L"01/10/2025", L"05/20/2025"}) {
        SCOPED_TRACE(Narrow(date));
        OfferDecision decision;
        // With true as the third argument the Chinese description is expected back, which also
        // shows that the text came through the command line and the file undamaged.
        EXPECT_EQ(DecideOffer(read, date, true, decision), LookupOutcome::UpdateAvailable);
        EXPECT_EQ(decision.offer.target, L"1.10");
        EXPECT_EQ(decision.offer.latest, L"1.10");
        EXPECT_EQ(decision.offer.url, L"https://updates.example.com/vOXA-1.10.bin");
        // The digest of the second image: the path from 1.08 must not have kept the first one's.
        EXPECT_EQ(Narrow(decision.offer.md5), Md5Of(second));
        EXPECT_EQ(decision.offer.description, L"\u66F4\u957F");
        EXPECT_EQ(decision.targetDate, L"09/01/2025");
    }
    OfferDecision newest;
    // A tablet on 1.10 already has the newest release. No path starts there, so nothing is
    // offered.
    EXPECT_EQ(DecideOffer(read, L"09/01/2025", false, newest), LookupOutcome::NoUpgradePath);
}

TEST(PublishAdd, AReleaseTheWizardWouldMisorderLeavesTheManifestAsItWas) {
    TempFolder folder;
    const std::wstring manifest = folder.File(L"update.xml");
    const std::wstring image = folder.Write(L"vOXA.bin", Image('x', 1000));
    const std::wstring common = L" --url https://u.example.com/vOXA.bin --description en E --description zh Z";
    // Harmless by itself, as 1.8 comes before 1.9 by characters and by numbers alike. The trouble
    // starts only with the next version.
    ASSERT_EQ(Publish(L"add " + Quote(manifest) + L" --image " + Quote(image) +
                      L" --version 1.9 --from 1.8@01/10/2025 --date 05/20/2025" + common)
                  .exitCode,
              0u);
    const std::string before = ReadFileBytes(manifest);
    // A file of the maker's beside the manifest, named as a careless tool might name its draft.
    folder.Write(L"update.xml.new", "the maker's own notes");
    // By numbers 1.10 follows 1.9, but compared character by character '1' comes before '9'. add
    // has to judge by the order the wizard uses, not by the numeric one.
    const ToolRun run = Publish(L"add " + Quote(manifest) + L" --image " + Quote(image) +
                            L" --version 1.10 --from 1.9 --date 09/01/2025" + common);
    EXPECT_EQ(run.exitCode, 1u);
    // Looked for among all lines, since the refusal may come with others; the colon at the end
    // ties the words to this message.
    const auto told = std::find_if(run.lines.begin(), run.lines.end(), [](const std::string& line) {
        return line.find("takes 1.10 for older than 1.9:") != std::string::npos;
    });
    EXPECT_NE(told, run.lines.end());
    EXPECT_EQ(ReadFileBytes(manifest), before);
    EXPECT_EQ(ReadFileBytes(manifest + L".new"), "the maker's own notes");
    std::vector<std::wstring> present = FolderEntries(folder.Path());
    // A folder's listing comes in no promised order, so it is sorted before it is compared.
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, (std::vector<std::wstring>{L"update.xml", L"update.xml.new", L"vOXA.bin"}))
        << "the draft is gone and nothing else was left";
}

// The SIDs a file's access list allows anything.
bool ReadDacl(const std::wstring& path, std::vector<std::wstring>& allowed) {
    // Windows allocates the descriptor, and dacl points into it rather than to memory of its own.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // Frees the descriptor when the function returns and not before, because the loop still reads
    // the list through dacl.
    UniqueLocal owned(descriptor);
    // A file without any list has a null dacl. The loop then has nothing to do, and the result
    // below is false.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        // Only plain entries that allow something are collected. Entries of other types, such as
        // those that deny, are passed over, since they need not have this layout.
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        wchar_t* text = nullptr;
        // SidStart is the first part of the SID itself, stored inside the entry, so its address
        // serves as the pointer to the SID. The text is allocated for the caller, who has to
        // release it with LocalFree.
        if (::ConvertSidToStringSidW(&ace->SidStart, &text)) {
            allowed.push_back(text);
            ::LocalFree(text);
        }
    }
    // A file without a list is open to everyone. Were that told as true with no SIDs, it would
    // look like a file nobody may open.
    return dacl != nullptr;
}

std::wstring CurrentUserSid() {
    UniqueHandle token;
    // Holds a TOKEN_USER followed by the SID it points to, so it must live until the SID has been
    // turned into text. A SID takes at most 68 bytes, which leaves room to spare.
    BYTE buffer[256] = {};
    DWORD size = sizeof(buffer);
    wchar_t* text = nullptr;
    // The steps depend on each other and stop at the first that fails. The empty string returned
    // then equals no SID in a list, so the owner's entry would fail the test rather than slip
    // through.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put()) ||
        !::GetTokenInformation(token.Get(), TokenUser, buffer, size, &size) ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
        return L"";
    // Copied before the text is released on the next line.
    const std::wstring sid = text;
    ::LocalFree(text);
    return sid;
}

TEST(PublishKeys, KeyForTheOwnerOnlyNeverReplacedAndItsSignatureVerifies) {
    TempFolder folder;
    const std::wstring key = folder.File(L"maker.key");
    // The passphrase goes in on standard input; only the public key comes back on standard output.
    ToolRun run = Publish(L"keygen " + Quote(key), &kPassphrase);
    ASSERT_EQ(run.exitCode, 0u);
    ASSERT_EQ(run.lines.size(), 1u);
    const std::string publicKey = run.lines[0];
    // 128 digits are 64 bytes: the two coordinates of a P-256 point, 32 bytes each, without a
    // prefix.
    EXPECT_EQ(publicKey.size(), 128u);
    EXPECT_EQ(publicKey.find_first_not_of("0123456789abcdef"), std::string::npos) << publicKey;

    // Wine 8 keeps no file's access list: it shows the Unix mode as SYSTEM and the owner, and
    // anyone else with access as Everyone (what a file made with the default list gets).
    std::vector<std::wstring> allowed;
    ASSERT_TRUE(ReadDacl(key, allowed));
    // Without this, the loop below would pass on an empty list without having looked at anything.
    ASSERT_FALSE(allowed.empty());
    // S-1-5-18 is the Local System account. Besides it only the user who ran keygen may appear;
    // Everyone or a group of users fails the test.
    for (const std::wstring& sid : allowed)
        EXPECT_TRUE(sid == CurrentUserSid() || sid == L"S-1-5-18") << Narrow(sid) << " may read the key";

    const std::string keyBytes = ReadFileBytes(key);
    // The same command with the same passphrase would make a different key, and manifests signed
    // with the first one could then no longer be matched by new signatures.
    EXPECT_EQ(Publish(L"keygen " + Quote(key), &kPassphrase).exitCode, 1u);
    EXPECT_EQ(ReadFileBytes(key), keyBytes) << "an existing key is never replaced";

    const std::string text = CleanManifest(Image('a', 1024));
    const std::wstring manifest = folder.Write(L"update.xml", text);
    run = Publish(L"sign " + Quote(manifest) + L" " + Quote(key), &kPassphrase);
    ASSERT_EQ(run.exitCode, 0u);
    const std::string signature = ReadFileBytes(manifest + L".sig");
    // The signature file holds the raw 64 bytes, two numbers of 32 bytes each, and no DER
    // wrapping, which would be longer.
    ASSERT_EQ(signature.size(), 64u);
    // Asks the function that judges manifests directly, without going through verify, so that sign
    // and verify cannot agree on a mistake of their own.
    auto verifies = [&](const std::string& bytes) {
        return IsManifestSignatureValid(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(),
                                        reinterpret_cast<const BYTE*>(signature.data()), signature.size(),
                                        Widen(publicKey));
    };
    // Read after sign, whose stamp is part of what was signed; the text written above no longer
    // matches.
    const std::string stamped = ReadFileBytes(manifest);
    EXPECT_TRUE(verifies(stamped));
    std::string changed = stamped;
    // Flips a single bit, in the second letter of the name: the smallest change a file can have.
    changed[stamped.find("latestversion") + 1] ^= 1;
    EXPECT_FALSE(verifies(changed));
}

std::string UtcStampNow() {
    SYSTEMTIME now = {};
    ::GetSystemTime(&now);
    char text[32] = {};
    // Each field has a fixed width and the largest unit comes first, so two stamps compared as
    // strings compare as times. The tests below rely on that.
    std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
}

// The stamp that many days after the given one, counted with the C runtime's calendar.
std::string DaysAfter(const std::string& stamp, unsigned days) {
    // Zeroed, so that the fields sscanf does not fill have defined values.
    std::tm time = {};
    // All six numbers must be found. Otherwise the empty result cannot equal a real expiry, and
    // the comparison fails.
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &time.tm_year, &time.tm_mon, &time.tm_mday,
                    &time.tm_hour, &time.tm_min, &time.tm_sec) != 6)
        return {};
    // A tm counts years from 1900 and months from 0, while the stamp writes both in full.
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    // _mkgmtime64 takes the fields as UTC, so no change to summer time shifts the result, and each
    // day has exactly 86400 seconds. 90 days after 2026-12-16 is 2027-03-16 at the same time of
    // day.
    const __time64_t later = _mkgmtime64(&time) + static_cast<__time64_t>(days) * 24 * 60 * 60;
    char text[32] = {};
    if (_gmtime64_s(&time, &later) != 0 || std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &time) == 0) return {};
    return text;
}

// sign writes the time and the expiry into the manifest, then signs the stamped bytes: a replayed
// manifest cannot be given a newer time or a later expiry without breaking its signature. Nothing
// else in the file changes.
TEST(PublishSign, StampsTheSigningTimeInsideTheSignedBytes) {
    const std::string clean = CleanManifest(Image('a', 1024));
    // The comment holds a tag that looks like the root, even with a signed attribute. A plain
    // search for "<update" would put the stamp there, where the wizard does not read it.
    const std::string commented = Replaced(clean, "<update>", "<!-- <update signed=\"x\"> -->\n<update>");
    // An attribute that is there already keeps its place and gets a new value in double quotes; a
    // missing expires goes right after signed. Other attributes and the line break inside the tag
    // stay. Without an option the expiry is 90 days after the stamp, and an old expiry does not
    // count towards it.
    const struct {
        const char* what;
        std::string manifest;
        const wchar_t* options;
        unsigned days;         // of the expiry after the stamp
        std::string expected;  // STAMP and EXPIRES stand for the times sign wrote
    } cases[] = {
        {"no stamp yet", clean, L"", 90, Replaced(clean, "<update>", "<update signed=\"STAMP\" expires=\"EXPIRES\">")},
        {"an earlier stamp in single quotes, among other attributes",
         Replaced(clean, "<update>", "<update\n  signed='2020-01-01T00:00:00Z' by=\"maker\">"), L"", 90,
         Replaced(clean, "<update>", "<update\n  signed=\"STAMP\" expires=\"EXPIRES\" by=\"maker\">")},
        {"a stamp that is no time", Replaced(clean, "<update>", "<update signed=\"yesterday\">"), L"", 90,
         Replaced(clean, "<update>", "<update signed=\"STAMP\" expires=\"EXPIRES\">")},
        {"a comment before the root", commented, L"", 90,
         Replaced(commented, "-->\n<update>", "-->\n<update signed=\"STAMP\" expires=\"EXPIRES\">")},
        {"an earlier expiry before the stamp, a week asked for",
         Replaced(clean, "<update>", "<update expires='2020-04-01T00:00:00Z' signed=\"2020-01-01T00:00:00Z\">"),
         L" --expires-days 7", 7, Replaced(clean, "<update>", "<update expires=\"EXPIRES\" signed=\"STAMP\">")},
        {"the longest expiry", clean, L" --expires-days 3650", 3650,
         Replaced(clean, "<update>", "<update signed=\"STAMP\" expires=\"EXPIRES\">")},
    };
    // One key for all: each takes the passphrase's 600,000 rounds to make.
    TempFolder keys;
    const std::wstring key = keys.File(L"maker.key");
    const ToolRun keygen = Publish(L"keygen " + Quote(key), &kPassphrase);
    ASSERT_EQ(keygen.exitCode, 0u);
    const std::wstring publicKey = Widen(keygen.lines.at(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring manifest = folder.Write(L"update.xml", c.manifest);
        // Taken right before and right after the run, because the exact second of signing cannot
        // be known in advance.
        const std::string before = UtcStampNow();
        const ToolRun run = Publish(L"sign " + Quote(manifest) + L" " + Quote(key) + c.options, &kPassphrase);
        const std::string after = UtcStampNow();
        ASSERT_EQ(run.exitCode, 0u);

        // The stamp as the wizard reads it; the bytes then show where it was written.
        const std::string stamped = ReadFileBytes(manifest);
        CManifest read;
        std::wstring readStamp;
        ASSERT_TRUE(read.Load(manifest));
        // Going through the wizard's own reader makes sure that it finds the stamp, not merely
        // that the bytes hold one.
        ASSERT_TRUE(read.ReadSignedStamp(readStamp));
        const std::string stamp = Narrow(readStamp);
        // Compared as strings, which is enough for stamps of this fixed form. Equal is allowed,
        // since a run may start and end within the same second.
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        std::wstring readExpiry;
        ASSERT_TRUE(read.ReadSignedExpiry(readExpiry));
        const std::string expires = Narrow(readExpiry);
        EXPECT_EQ(expires, DaysAfter(stamp, c.days));
        // The whole file is compared, so any other change, down to a quote or a line break, would
        // show. The placeholders are in capitals and do not meet the attribute names signed and
        // expires.
        EXPECT_EQ(stamped, Replaced(Replaced(c.expected, "STAMP", stamp), "EXPIRES", expires));
        // Two lines are expected, and only the first has its text compared. The assertion makes
        // the index below valid.
        ASSERT_EQ(run.lines.size(), 2u);
        EXPECT_EQ(run.lines[0], "stamped " + Narrow(manifest) + " signed=\"" + stamp + "\" expires=\"" + expires + "\"");

        const std::string signature = ReadFileBytes(manifest + L".sig");
        auto verifies = [&](const std::string& bytes) {
            return IsManifestSignatureValid(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(),
                                            reinterpret_cast<const BYTE*>(signature.data()), signature.size(),
                                            publicKey);
        };
        EXPECT_TRUE(verifies(stamped));
        // The manifest from before signing must fail. If it passed, the signature would cover the
        // text without its times, and those could be exchanged at will.
        EXPECT_FALSE(verifies(c.manifest)) << "the signature covers the stamp";
        // The two times are at least 7 days apart in every case, so replacing one leaves the other
        // as it is, and each is tried by itself.
        EXPECT_FALSE(verifies(Replaced(stamped, stamp, "2999-12-31T23:59:59Z"))) << "a newer time breaks it";
        EXPECT_FALSE(verifies(Replaced(stamped, expires, "2999-12-31T23:59:59Z"))) << "a later expiry breaks it";

        // A manifest must still pass check once sign has added to it, or it could not be checked
        // again after signing.
        EXPECT_EQ(Publish(L"check " + Quote(manifest)).exitCode, 0u) << "check takes the stamp";

        // Replaced whole: nothing is left beside the files but the signature.
        std::vector<std::wstring> entries = FolderEntries(folder.Path());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::wstring>{L"update.xml", L"update.xml.sig"}));
    }
}

// What sign refuses leaves the manifest as it was and writes no signature.
TEST(PublishSign, RefusalsLeaveTheFilesAsTheyWere) {
    const std::string clean = CleanManifest(Image('a', 1024));
    // The rows fall into two groups. Wrong options end with 2; a manifest that sign will not take
    // ends with 1, and the reason is on the first line. 3650 days were accepted in the test above,
    // so 3651 is the first number past the limit. The row with the document type cuts off
    // everything before <update>, as an XML declaration is allowed only at the very start of a
    // file.
    const struct {
        const char* what;
        std::string manifest;
        const char* words;  // nullptr: wrong use, told with the usage
        const wchar_t* options = L"";
    } cases[] = {
        {"signed later than this machine's clock", Replaced(clean, "<update>", "<update signed=\"2999-01-01T00:00:00Z\">"),
         "later than this machine's clock"},
        {"an expiry of no days", clean, nullptr, L" --expires-days 0"},
        {"an expiry past ten years", clean, nullptr, L" --expires-days 3651"},
        {"an expiry that is no number", clean, nullptr, L" --expires-days 9x"},
        {"an expiry option without its number", clean, nullptr, L" --expires-days"},
        // Named with its line as check names it.
        {"not well-formed", Replaced(clean, "</release>", "</releas>"), ":13: not well-formed"},
        {"a document type declaration", "<!DOCTYPE update>\n" + clean.substr(clean.find("<update>")),
         "document type"},
        // A signature tells every tablet to take the file: what check refuses is never signed.
        {"a problem check finds", Replaced(clean, "https://", "http://"), ":8: the image's URL is not https"},
        {"a release dated before the version it upgrades", Replaced(clean, "09/01/2025", "01/01/2025"),
         ":6: 1.10 is dated 01/01/2025"},
    };
    // Kept in a folder apart from the manifests, so the listing at the end of each case need not
    // make room for the key.
    TempFolder keys;
    const std::wstring key = keys.File(L"maker.key");
    ASSERT_EQ(Publish(L"keygen " + Quote(key), &kPassphrase).exitCode, 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring manifest = folder.Write(L"update.xml", c.manifest);
        // The key and passphrase are right in every case, so a refusal can only come from the
        // manifest or the option.
        const ToolRun run = Publish(L"sign " + Quote(manifest) + L" " + Quote(key) + c.options, &kPassphrase);
        if (c.words == nullptr) {
            EXPECT_EQ(run.exitCode, 2u);
        } else {
            EXPECT_EQ(run.exitCode, 1u);
            // Guards the index below: a refusal without a word would otherwise read past the end.
            ASSERT_FALSE(run.lines.empty());
            EXPECT_NE(run.lines[0].find(c.words), std::string::npos) << run.lines[0];
        }
        // sign writes its stamp into this very file, so every check has to be done before the
        // first write.
        EXPECT_EQ(ReadFileBytes(manifest), c.manifest);
        std::vector<std::wstring> entries = FolderEntries(folder.Path());
        std::sort(entries.begin(), entries.end());
        // Neither a signature nor a half-written draft may remain.
        EXPECT_EQ(entries, (std::vector<std::wstring>{L"update.xml"}));
    }
}

// Takes the whole run and looks for the words within a single line, since the tests below care
// that a message is there, not where it stands.
bool HasLine(const ToolRun& run, const std::string& words) {
    return std::any_of(run.lines.begin(), run.lines.end(),
                       [&](const std::string& line) { return line.find(words) != std::string::npos; });
}

std::string Joined(const ToolRun& run) {
    std::string text;
    for (const std::string& line : run.lines) text += line + "\n";
    return text;
}

// What the wizard itself reads from the manifest for a tablet on the firmware of that date.
OfferDecision Offered(const std::wstring& manifest, const wchar_t* installedDate) {
    CManifest read;
    OfferDecision decision;
    if (read.Load(manifest)) DecideOffer(read, installedDate, false, decision);
    return decision;
}

// A version tablets may already run is never given other bits by a slip; --replace does it on
// every path to that version, and says so.
TEST(PublishAdd, OtherBitsUnderAPublishedVersionOnlyWithReplace) {
    TempFolder folder;
    const std::wstring manifest = folder.File(L"update.xml");
    // Two images of equal size, so that only their digests can tell them apart.
    const std::string first = Image('1', 30000);
    const std::string fixed = Image('2', 30000);
    const std::wstring firstImage = folder.Write(L"first.bin", first);
    const std::wstring fixedImage = folder.Write(L"fixed.bin", fixed);
    // Everything but the image and the installed version, so that the commands below differ in
    // those alone.
    const std::wstring release = L" --version 1.10 --date 09/01/2025 --url https://u.example.com/vOXA-1.10.bin"
                                 L" --description en E --description zh Z";
    ToolRun run = Publish(L"add " + Quote(manifest) + L" --image " + Quote(firstImage) + L" --from 1.09@05/20/2025" + release);
    ASSERT_EQ(run.exitCode, 0u) << Joined(run);
    // The same bits for one more installed version: nothing is republished.
    run = Publish(L"add " + Quote(manifest) + L" --image " + Quote(firstImage) + L" --from 1.08@01/10/2025" + release);
    ASSERT_EQ(run.exitCode, 0u) << Joined(run);
    // Taken once both paths are in, from 1.09 and from 1.08; a refused add has to leave exactly
    // these bytes.
    const std::string published = ReadFileBytes(manifest);

    // Names the version without a date, as the map has known it since the first add. The other
    // image is the only thing left to object to.
    run = Publish(L"add " + Quote(manifest) + L" --image " + Quote(fixedImage) + L" --from 1.09" + release);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_TRUE(HasLine(run, "1.10 is published already with other bits (MD5 " + Md5Of(first))) << Joined(run);
    // The refusal must also name the way out, for a maker who does mean it.
    EXPECT_TRUE(HasLine(run, "--replace")) << Joined(run);
    EXPECT_EQ(ReadFileBytes(manifest), published);

    run = Publish(L"add " + Quote(manifest) + L" --image " + Quote(fixedImage) + L" --from 1.09 --replace" + release);
    ASSERT_EQ(run.exitCode, 0u) << Joined(run);
    // The command named only 1.09. The path from 1.08 leads to the same version, and left alone it
    // would give two tablets different bits under one number.
    for (const char* from : {"1.09", "1.08"})
        EXPECT_TRUE(HasLine(run, std::string("replaced the image of 1.10 on the path from ") + from + ": MD5 " +
                                     Md5Of(first) + " is now " + Md5Of(fixed)))
            << Joined(run);
    for (const wchar_t* date : {L"05/20/2025", L"01/10/2025"}) {
        // Read back through the wizard's reader, so that what counts is the offer a tablet gets
        // and not the message printed above.
        const OfferDecision decision = Offered(manifest, date);
        EXPECT_EQ(Narrow(decision.offer.md5), Md5Of(fixed)) << Narrow(date);
        EXPECT_EQ(Narrow(decision.offer.sha256), Sha256Of(fixed)) << Narrow(date);
    }
}

// A manifest written before add wrote SHA-256 fails check; adding the same image once more writes
// the SHA-256 on its old path too, so the manifest checks clean and a signed wizard offers it.
TEST(PublishAdd, APathPublishedWithoutSha256GetsItWithTheSameImage) {
    TempFolder folder;
    const std::string image = Image('a', 30000);
    // The line is taken out together with its newline, which leaves a manifest whose path from
    // 1.09 is named by MD5 alone.
    const std::wstring manifest = folder.Write(
        L"update.xml", Replaced(CleanManifest(image), "        <sha256>" + Sha256Of(image) + "</sha256>\n", ""));
    const std::wstring imagePath = folder.Write(L"vOXA-1.10.bin", image);
    // Names only 1.08. The path from 1.09 has to be completed as a side effect, and its matching
    // MD5 allows that: the bits are the same, so --replace is not needed.
    const ToolRun run = Publish(L"add " + Quote(manifest) + L" --image " + Quote(imagePath) +
                                L" --version 1.10 --from 1.08@01/10/2025 --date 09/01/2025"
                                L" --url https://updates.example.com/vOXA-1.10.bin --description en E --description zh Z");
    ASSERT_EQ(run.exitCode, 0u) << Joined(run);
    EXPECT_TRUE(HasLine(run, "wrote the SHA-256 of 1.10 on the path from 1.09")) << Joined(run);
    // Both the old path and the new one must carry the digest; without it check would still object
    // to the old one.
    for (const wchar_t* date : {L"05/20/2025", L"01/10/2025"})
        EXPECT_EQ(Narrow(Offered(manifest, date).offer.sha256), Sha256Of(image)) << Narrow(date);
    EXPECT_EQ(Publish(L"check " + Quote(manifest) + L" " + Quote(imagePath)).exitCode, 0u);
}

// add reads an image as check does: the wizard's largest one is published and then checks clean;
// one the wizard would not take is refused by add, which leaves no manifest behind, and told by
// check at the release's URL.
TEST(PublishImage, AddAndCheckReadAnImageAlike) {
    // What stands at the image's path when the commands run. FileBeingWritten is a complete file
    // that another handle holds open for writing.
    enum class Made { File, Nothing, Folder, FileBeingWritten };
    // 8388608 is 8 * 1024 * 1024 and just fits; one byte more is refused. A null addError means
    // success. A null checkProblem means exit code 3 from both commands, as for a missing file or
    // a folder. A file that is there but too large or in use counts as a problem and ends with 1.
    const struct {
        const char* what;
        Made made;
        size_t size;
        const char* addError;      // IMAGE stands for its path; nullptr: published
        const char* checkProblem;  // after "image IMAGE "; nullptr: the file cannot be opened
    } cases[] = {
        {"the wizard's largest image", Made::File, 8388608, nullptr, nullptr},
        {"one byte past the limit", Made::File, 8388609,
         "the image has 8388609 bytes, more than the wizard's limit of 8388608",
         "has 8388609 bytes, more than the wizard's limit of 8388608"},
        {"no such file", Made::Nothing, 0, "cannot read IMAGE", nullptr},
        {"a folder of that name", Made::Folder, 0, "cannot read IMAGE", nullptr},
        {"a file another program is still writing", Made::FileBeingWritten, 30000, "cannot read the image IMAGE",
         "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring image = folder.File(L"vOXA-1.10.bin");
        if (c.made == Made::File || c.made == Made::FileBeingWritten) folder.Write(L"vOXA-1.10.bin", Image('i', c.size));
        if (c.made == Made::Folder) {
            ASSERT_TRUE(::CreateDirectoryW(image.c_str(), nullptr));
        }
        // Has to stay open through both the add and the check. Declared after the folder, it is
        // closed before the folder goes.
        UniqueHandle writer;
        if (c.made == Made::FileBeingWritten) {
            // The handle itself lets others read and write. Windows still refuses a second open
            // whose own share mode does not allow for the writer, and that is the refusal this
            // case needs.
            writer.Reset(::CreateFileW(image.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(writer);
        }
        const std::wstring added = folder.File(L"added.xml");
        ToolRun run = Publish(L"add " + Quote(added) + L" --image " + Quote(image) +
                              L" --version 1.10 --from 1.09@05/20/2025 --date 09/01/2025"
                              L" --url https://u.example.com/vOXA-1.10.bin --description en E --description zh Z");
        // The success case ends here: check is given the manifest add wrote, so the size and
        // digests written must fit the very same file.
        if (c.addError == nullptr) {
            ASSERT_EQ(run.exitCode, 0u) << Joined(run);
            run = Publish(L"check " + Quote(added) + L" " + Quote(image));
            EXPECT_EQ(run.exitCode, 0u);
            EXPECT_EQ(run.lines, std::vector<std::string>{Narrow(added) + ": no problems"});
            continue;
        }
        // A file that cannot be opened ends with its own code, apart from problems found.
        const DWORD code = c.checkProblem == nullptr ? 3u : 1u;
        EXPECT_EQ(run.exitCode, code);
        // Compares the whole output, so the error must come alone, with the path filled in for
        // IMAGE.
        EXPECT_EQ(run.lines, std::vector<std::string>{Replaced(c.addError, "IMAGE", Narrow(image))});
        // A refused image must not leave a manifest behind, not even one without a release.
        EXPECT_FALSE(FileExists(added));

        // add wrote nothing to check, so a manifest is made by hand. Its digests are those of the
        // image, which leaves its size or its being in use as the one thing to report.
        const std::wstring manifest = folder.Write(L"update.xml", CleanManifest(Image('i', c.size)));
        run = Publish(L"check " + Quote(manifest) + L" " + Quote(image));
        EXPECT_EQ(run.exitCode, code);
        if (c.checkProblem == nullptr)
            EXPECT_EQ(run.lines, std::vector<std::string>{"cannot read " + Narrow(image)});
        else
            EXPECT_EQ(run.lines, std::vector<std::string>{Narrow(manifest) + ":8: image " + Narrow(image) + " " +
                                                      c.checkProblem});
    }
}

// A staged release as the maker runs it: published to a few tablets, widened, lowered, opened to
// all. Each step is checked as add is, and leaves an earlier signature behind as not matching.
TEST(PublishRollout, ASharePerReleaseSetAndWidened) {
    TempFolder folder;
    const std::wstring manifest = folder.File(L"update.xml");
    const std::wstring image = folder.Write(L"vOXA-1.10.bin", Image('r', 20000));
    const std::wstring release = L" --image " + Quote(image) +
                                 L" --version 1.10 --date 09/01/2025 --url https://u.example.com/vOXA-1.10.bin"
                                 L" --description en E --description zh Z";
    // The share is given together with the release, so there is no moment at which the manifest
    // offers it to every tablet.
    ToolRun run = Publish(L"add " + Quote(manifest) + release + L" --from 1.09@05/20/2025 --rollout 5");
    ASSERT_EQ(run.exitCode, 0u) << Joined(run);
    EXPECT_EQ(Offered(manifest, L"05/20/2025").offer.rollout, 5);

    run = Publish(L"check " + Quote(manifest));
    // A limited share is told but is no problem, so check still ends with 0. The line about it
    // comes before the verdict.
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_EQ(run.lines.size(), 2u) << Joined(run);
    EXPECT_EQ(run.lines[0], Narrow(manifest) + ": the path from 1.09 to 1.10 goes to 5 % of tablets (<rollout> on line 9)")
        << ReadFileBytes(manifest);
    EXPECT_EQ(run.lines[1], Narrow(manifest) + ": no problems");

    // A new path to the staged release keeps its share unless told otherwise.
    run = Publish(L"add " + Quote(manifest) + release + L" --from 1.08@01/10/2025");
    ASSERT_EQ(run.exitCode, 0u) << Joined(run);
    EXPECT_TRUE(HasLine(run, "the new paths to 1.10 go to 5 % of tablets")) << Joined(run);
    EXPECT_EQ(Offered(manifest, L"01/10/2025").offer.rollout, 5);

    const std::wstring key = folder.File(L"maker.key");
    const ToolRun keygen = Publish(L"keygen " + Quote(key), &kPassphrase);
    ASSERT_EQ(keygen.exitCode, 0u);
    const std::string publicKey = keygen.lines.at(0);
    ASSERT_EQ(Publish(L"sign " + Quote(manifest) + L" " + Quote(key), &kPassphrase).exitCode, 0u);
    // Kept from before the first change. Each step below is held against this signature, which no
    // later command renews.
    const std::string signature = ReadFileBytes(manifest + L".sig");

    // The steps build on each other and cannot be reordered: 5 goes to 50, then 20; 101 is refused
    // and leaves 20; then come 0 and 100. Both ends of the range are allowed. Lowering brings a
    // warning, because a tablet that has updated does not go back.
    const struct {
        const char* share;
        DWORD exitCode;
        int offered;          // the share both paths carry afterwards
        const char* words;    // a line of the output
    } steps[] = {
        {"50", 0, 50, "the path from 1.08 to 1.10 went to 5 % of tablets; it now goes to 50 %"},
        {"20", 0, 20, "warning: 1.10 now goes to fewer tablets than before: those that took it keep it"},
        {"101", 2, 20, "the share must be a whole number 0 to 100"},
        {"0", 0, 0, "it now goes to 0 %"},
        {"100", 0, 100, "1.10 goes to 100 % of tablets in"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.share);
        const std::string before = ReadFileBytes(manifest);
        run = Publish(L"rollout " + Quote(manifest) + L" 1.10 " + Widen(step.share));
        EXPECT_EQ(run.exitCode, step.exitCode);
        EXPECT_TRUE(HasLine(run, step.words)) << Joined(run);
        // One command sets the share on both paths, although it names only the target version.
        for (const wchar_t* date : {L"05/20/2025", L"01/10/2025"})
            EXPECT_EQ(Offered(manifest, date).offer.rollout, step.offered);
        if (step.exitCode != 0) {
            // A refused share must not touch the file; the next step then starts from the same 20.
            EXPECT_EQ(ReadFileBytes(manifest), before);
            continue;
        }
        EXPECT_TRUE(HasLine(run, ".sig no longer matches: sign the manifest again")) << Joined(run);
        const std::string changed = ReadFileBytes(manifest);
        // Confirms the warning just printed: the first signature must fail against the new bytes.
        // A changed share that still passed would mean that the share is not covered by the
        // signature.
        EXPECT_FALSE(IsManifestSignatureValid(reinterpret_cast<const BYTE*>(changed.data()), changed.size(),
                                              reinterpret_cast<const BYTE*>(signature.data()), signature.size(),
                                              Widen(publicKey)));
        EXPECT_EQ(Publish(L"check " + Quote(manifest)).exitCode, 0u);
    }
    // A correct command for a version that is not there: this ends with 1 as a problem found,
    // unlike the share of 101, which is wrong use and ends with 2.
    run = Publish(L"rollout " + Quote(manifest) + L" 1.11 50");
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_TRUE(HasLine(run, "no path leads to 1.11")) << Joined(run);
}
}  // namespace
