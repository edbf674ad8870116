// The key table scan and key shape as tables over tool texts; the key file against real files in
// a folder of the test's making.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "domain/flashing/ProductKey.h"
#include "platform/Holders.h"
#include "support/TempFolder.h"

namespace {
using Bytes = std::vector<BYTE>;

// Five groups of five with four dashes make 29 characters, the length that the sizes in the tables
// below are worked out from.
const char kKey[] = "ABCDE-12345-FGHIJ-67890-KLMNO";

// Going through std::string leaves out the terminating NUL, so Text(kKey) is 29 bytes and not 30.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Values count up from first, so a lost or shifted byte shows in a comparison; they wrap to 0
// after 0xFF.
Bytes Filler(size_t count, BYTE first = 0x10) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(first + i);
    return bytes;
}
// The published layout: "MSDM" header of 36 bytes, 20 of licensing data, then the key.
Bytes MsdmTable(const std::string& key = kKey) {
    // 4 bytes of signature and 52 of filler stand for the 56 before the key; with the key's 29 the
    // table is 85 bytes long.
    return Join(Join(Text("MSDM"), Filler(52)), Text(key));
}
// The same table as a string, for the helpers that write and read file content as text.
std::string MsdmText() {
    const Bytes table = MsdmTable();
    return std::string(table.begin(), table.end());
}

// Exactly one blank goes between numbers and none at either end: the scan steps a single character
// after a number, so a second blank would cost the next number a digit.
std::string Tokens(const Bytes& bytes) {
    std::string out;
    char token[4];
    for (BYTE b : bytes) {
        std::snprintf(token, sizeof(token), "%02X", b);
        out += out.empty() ? token : std::string(" ") + token;
    }
    return out;
}

// The activation tool's report around a dump line.
std::string Report(const std::string& dump) {
    // The line break after the dump matters: without it the last number would take in the "AC"
    // that the end marker starts with.
    return "Windows OA3 validation\r\nThe ACPI MSDM table in hex:\r\n" + dump +
           "\r\nACPI MSDM table payload:\r\n  Product key: ...\r\n";
}

struct ScanCase {
    const char* name;
    std::string text;
    Bytes expected;  // empty: no key
};

TEST(ExtractMsdmBytes, ReadsTheDumpBetweenTheMarkers) {
    const Bytes table = MsdmTable();
    // 67 + 29 = 96, so the key ends exactly where the kept bytes end, and the four bytes after it
    // are dropped.
    const Bytes hundred = Join(Join(Filler(67), Text(kKey)), Bytes{0x01, 0x02, 0x03, 0x04});
    // 71 + 29 = 100, so keeping 96 bytes cuts off the key's last four characters and no key is
    // left at the end.
    const Bytes keyPastTheBuffer = Join(Filler(71), Text(kKey));
    std::string withOverrides = Tokens(table);
    // "4D" "53" -> "0x4D" and "1FF", and a long token that overflows strtol.
    withOverrides.replace(0, 5, "0x4D 1FF");
    withOverrides.replace(withOverrides.find("44 4D"), 5, "0X44 123456789ABCDEF01");
    Bytes overridden = table;
    // 0x1FF does not fit a byte; its low byte, 0xFF, is what stays.
    overridden[1] = 0xFF;
    // The token's 17 hex digits overflow even a 64-bit long, so strtol returns LONG_MAX, whose low
    // byte is 0xFF.
    overridden[3] = 0xFF;

    const ScanCase cases[] = {
        {"normal dump", Report(Tokens(table)), table},
        {"lower-case digits", Report("4d 53 44 4d " + Tokens(Bytes(table.begin() + 4, table.end()))), table},
        {"NULL report with a full table", "OA key is NULL\r\n" + Report(Tokens(table)), {}},
        {"NULL report after the table", Report(Tokens(table)) + "Result: OA key is NULL\r\n", {}},
        {"markers reversed",
         "ACPI MSDM table payload:\r\nx\r\nThe ACPI MSDM table in hex:\r\n" + Tokens(table) + "\r\n", {}},
        {"no end marker", "The ACPI MSDM table in hex:\r\n" + Tokens(table) + "\r\n", {}},
        {"no start marker", Tokens(table) + "\r\nACPI MSDM table payload:\r\n", {}},
        {"29 bytes, the key alone", Report(Tokens(Text(kKey))), Text(kKey)},
        {"28 bytes", Report(Tokens(Text(kKey + 1))), {}},
        {"100 bytes: first 96 kept, key at 67..95", Report(Tokens(hundred)),
         Bytes(hundred.begin(), hundred.begin() + 96)},
        {"100 bytes with the key at 71..99", Report(Tokens(keyPastTheBuffer)), {}},
        {"lower-case key", Report(Tokens(MsdmTable("abcde-fghij-klmno-pqrst-uvwxy"))),
         MsdmTable("abcde-fghij-klmno-pqrst-uvwxy")},
        {"underscore for a dash", Report(Tokens(MsdmTable("ABCDE-12345_FGHIJ-67890-KLMNO"))), {}},
        {"dash inside a group", Report(Tokens(MsdmTable("ABC-E-12345-FGHIJ-67890-KLMNO"))), {}},
        {"prefixed, long and overflowing tokens", Report(withOverrides), overridden},
    };
    for (const auto& c : cases) {
        BYTE buffer[kKeyBufferBytes] = {};
        const size_t count = ExtractMsdmBytes(buffer, c.text);
        // The count is asserted first because the next line reads that many bytes from the buffer;
        // a row without a key must give 0.
        ASSERT_EQ(count, c.expected.size()) << c.name;
        EXPECT_EQ(Bytes(buffer, buffer + count), c.expected) << c.name;
    }
}

// How the scan steps: one character after a number, two after anything else; numbers are read
// as strtol reads them.
TEST(ExtractMsdmBytes, StepsLikeTheToolOutputRule) {
    const Bytes key = Text(kKey);
    const std::string keyTokens = Tokens(key);
    // In "4D  53" the step after 4D lands on the second blank, which is no digit, so two
    // characters are skipped and only the 3 is read. In "0xZ 53" the 0 is read up to the x, one
    // step leads to Z, and two more to 53. In "zz 4D" two double steps land on the D.
    const struct {
        const char* name;
        std::string dump;
        Bytes leading;  // what the scan makes of the dump before the key
    } cases[] = {
        {"two blanks lose a digit", "4D  53 " + keyTokens, {0x4D, 0x03}},
        {"0x without a digit reads 0", "4D 0xZ 53 " + keyTokens, {0x4D, 0x00, 0x53}},
        {"a non-digit steps two", "zz 4D " + keyTokens, {0x0D}},
    };
    for (const auto& c : cases) {
        BYTE buffer[kKeyBufferBytes] = {};
        const size_t count = ExtractMsdmBytes(buffer, Report(c.dump));
        // A dump that does not end in a key gives nothing at all, so the key follows each odd
        // start to make the scanned bytes visible.
        const Bytes expected = Join(c.leading, key);
        ASSERT_EQ(count, expected.size()) << c.name;
        EXPECT_EQ(Bytes(buffer, buffer + count), expected) << c.name;
    }
}

TEST(ExtractMsdmBytes, LastNumberRunsIntoTheEndMarker) {
    // As strtol would, the last number takes the end marker's leading "AC": 4F becomes 4FAC.
    BYTE buffer[kKeyBufferBytes] = {};
    const std::string text = "The ACPI MSDM table in hex:\r\n" + Tokens(MsdmTable()) + "ACPI MSDM table payload:";
    // The key's last letter O is 4F; read as 4FAC its low byte is 0xAC, no letter or digit, so the
    // tail is no longer a key.
    EXPECT_EQ(ExtractMsdmBytes(buffer, text), 0u);
}

// Bytes before the last 29 do not matter, but nothing may follow the key. The rows with a wrong
// character keep the length at 29, so only the shape can refuse them.
TEST(HasProductKeyTail, JudgesTheLast29Bytes) {
    const struct {
        const char* name;
        Bytes bytes;
        bool expected;
    } cases[] = {
        {"upper case and digits", Text(kKey), true},
        {"lower case", Text("abcde-fghij-klmno-pqrst-uvwxy"), true},
        {"after other bytes", Join(Bytes{0x00, 0xFF, '-'}, Text(kKey)), true},
        {"28 bytes", Text(kKey + 1), false},
        {"empty", {}, false},
        {"underscore for a dash", Text("ABCDE_12345-FGHIJ-67890-KLMNO"), false},
        {"dash inside a group", Text("ABCDE-12345-FGHIJ-6789--KLMNO"), false},
        {"blank in a group", Text("ABCDE-12 45-FGHIJ-67890-KLMNO"), false},
        {"non-ASCII letter", Join(Text("ABCDE-12345-FGHIJ-67890-KLMN"), Bytes{0xC4}), false},
        {"key followed by a byte", Join(Text(kKey), Bytes{'A'}), false},
    };
    // For the empty row data() may be null, so the length has to be judged before any byte is
    // read.
    for (const auto& c : cases)
        EXPECT_EQ(HasProductKeyTail(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
}

bool WriteKey(const std::wstring& path, const Bytes& bytes) { return WriteKeyFile(path, bytes.data(), bytes.size()); }

TEST(WriteKeyFile, WritesExactlyTheBytes) {
    TempFolder folder;
    const std::wstring path = folder.File(L"oa3.bin");
    const Bytes table = MsdmTable();
    ASSERT_TRUE(WriteKey(path, table));
    EXPECT_EQ(Text(ReadFileBytes(path)), table);
    // The folder listing would also show a temporary file left behind by the write.
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::wstring>{L"oa3.bin"});

    // An earlier, longer file is replaced whole, not overwritten in place.
    const Bytes key = Text(kKey);
    ASSERT_TRUE(WriteKey(path, key));
    // The table had 85 bytes and the key has 29; writing over the old file without cutting it
    // would leave 56 old bytes at the end.
    EXPECT_EQ(Text(ReadFileBytes(path)), key);
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::wstring>{L"oa3.bin"});
}

TEST(WriteKeyFile, FailureLeavesTheEarlierFileAndNoTemporary) {
    const std::string earlier = MsdmText();
    using Arrange = void (*)(const std::wstring& keyFile, UniqueHandle& holder);
    const struct {
        const char* name;
        const wchar_t* target;
        // A plain function pointer, so the lambdas can capture nothing: what they need comes in as
        // arguments, and a handle that must outlive the call goes into holder.
        Arrange arrange;
    } cases[] = {
        {"target is a folder", L"oa3.bin",
         [](const std::wstring& keyFile, UniqueHandle&) { ::CreateDirectoryW(keyFile.c_str(), nullptr); }},
        {"folder missing", L"missing\\oa3.bin", [](const std::wstring&, UniqueHandle&) {}},
        {"earlier file held open without sharing", L"oa3.bin",
         [](const std::wstring& keyFile, UniqueHandle& holder) {
             // Writes the same text as earlier, which a lambda without captures cannot reach; the
             // comparison at the end of the loop relies on the two being equal.
             TempFolderWriteTo(keyFile.substr(0, keyFile.find_last_of(L'\\')), L"oa3.bin", MsdmText());
             // Share mode 0 keeps everyone else from opening the file, for reading, writing or
             // deleting, until the handle is closed.
             holder.Reset(::CreateFileW(keyFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
         }},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        folder.Write(L"other.bin", earlier);
        const std::wstring keyFile = folder.File(c.target);
        // Declared after folder and so destroyed before it: an open handle does not outlast the
        // row's folder object.
        UniqueHandle holder;
        c.arrange(keyFile, holder);
        // Taken after the arrangement, so that the folder or file it made counts as already there.
        const auto before = FolderEntries(folder.Path());
        EXPECT_FALSE(WriteKey(keyFile, Text(kKey))) << c.name;
        // The handle has to go before the file is read back below, since it shares the file with
        // nobody.
        holder.Reset();
        EXPECT_EQ(FolderEntries(folder.Path()), before) << c.name << ": nothing added or removed";
        EXPECT_EQ(ReadFileBytes(folder.File(L"other.bin")), earlier) << c.name;
        const DWORD attributes = ::GetFileAttributesW(keyFile.c_str());
        // Only the held file is left to compare: in the other rows the target is a folder or does
        // not exist.
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            EXPECT_EQ(ReadFileBytes(keyFile), earlier) << c.name;
        }
    }
}

// Empty on failure, which the access check skips. Otherwise the vector keeps its full maximum
// size; the SID carries its own length, so the unused bytes do no harm.
std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) sid.clear();
    return sid;
}

std::vector<BYTE> OwnUserSid() {
    UniqueHandle token;
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put()) ||
        !::GetTokenInformation(token.Get(), TokenUser, buffer, sizeof(buffer), &size))
        return {};
    // The SID pointer leads into the local buffer, so the bytes are copied out before the function
    // returns.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    const BYTE* first = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(first, first + ::GetLengthSid(sid));
}

// Windows keeps the descriptor the file was created with: Administrators and SYSTEM, protected.
// Wine 8 keeps none; it shows the Unix mode of the file as SYSTEM and the owning account (this
// process's user), and anyone else with access as Everyone, which a file made with the default
// descriptor gets.
TEST(WriteKeyFile, NoOneButAdministratorsAndSystemHasAccess) {
    TempFolder folder;
    const std::wstring path = folder.File(L"oa3.bin");
    // The earlier file has ordinary access, so a write that kept the old file's descriptor would
    // show up in the entries below.
    folder.Write(L"oa3.bin", "earlier file with the folder's access");
    ASSERT_TRUE(WriteKey(path, Text(kKey)));

    PACL dacl = nullptr;
    // The list that dacl points to is part of this descriptor, so the descriptor has to live until
    // the last entry is checked.
    UniqueLocal descriptor;
    ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &dacl, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put())),
              static_cast<DWORD>(ERROR_SUCCESS));
    // A null list would mean full access for everyone, the opposite of an empty list, which lets
    // no one in.
    ASSERT_NE(dacl, nullptr);
    const std::vector<BYTE> allowed[] = {WellKnownSid(WinBuiltinAdministratorsSid), WellKnownSid(WinLocalSystemSid),
                                         OwnUserSid()};
    ASSERT_GT(dacl->AceCount, 0);
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        // Checked before SidStart is used, because other kinds of entry may lay out their bytes
        // differently.
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        bool known = false;
        for (const auto& sid : allowed)
            known = known || (!sid.empty() && ::EqualSid(&ace->SidStart, const_cast<BYTE*>(sid.data())));
        EXPECT_TRUE(known) << "entry " << i << " grants " << std::hex << ace->Mask << " to someone else";
    }
}

// The accepted sizes run from 29 bytes, the key alone, to 96: 67 + 29 passes and 68 + 29 does not,
// although both end in a key.
TEST(ReadCheckedKeyFile, AcceptsOnlyAKeyShapedFileOfKeySize) {
    const std::string key = kKey;
    const Bytes table = MsdmTable();
    const struct {
        const char* name;
        std::string content;
        bool expected;
    } cases[] = {
        {"the key alone", key, true},
        {"a whole table", std::string(table.begin(), table.end()), true},
        {"96 bytes", std::string(67, '\x01') + key, true},
        {"97 bytes", std::string(68, '\x01') + key, false},
        {"28 bytes", key.substr(1), false},
        {"empty", "", false},
        {"tail not a key", key + "\r\n", false},
        {"a large file ending in a key", std::string(1 << 20, 'x') + key, false},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        // Starts with old content to show that a refused file leaves the string empty, not as it
        // was.
        std::string bytes = "stale";
        EXPECT_EQ(ReadCheckedKeyFile(folder.Write(L"oa3.bin", c.content), bytes), c.expected) << c.name;
        EXPECT_EQ(bytes, c.expected ? c.content : std::string()) << c.name;
    }
}

TEST(ReadCheckedKeyFile, RefusesWhatIsNoFile) {
    TempFolder folder;
    ::CreateDirectoryW(folder.File(L"oa3.bin").c_str(), nullptr);
    // The folder at the file's name must clear this too; for the absent file after it only the
    // result is checked, as the string is empty by then.
    std::string bytes = "stale";
    EXPECT_FALSE(ReadCheckedKeyFile(folder.File(L"oa3.bin"), bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(ReadCheckedKeyFile(folder.File(L"absent.bin"), bytes));
}
}  // namespace
