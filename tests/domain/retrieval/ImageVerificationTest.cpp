// The image check: MD5 and SHA-256 through the system's provider, the manifest text's forgiving and
// strict parts, and the file rules (size limit, sharing, missing file).
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <string>

#include "domain/retrieval/ImageVerification.h"
#include "support/TempFolder.h"

namespace {
// The pointer looks into the string's own storage, so the string must outlive every use of it and
// stay unmodified. The tests therefore keep each message in a named local while it is being
// hashed.
const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

// Bytes that differ from position to position, so a buffer left unread or read short cannot
// hash like the file.
std::string Pattern(size_t length) {
    std::string bytes(length, '\0');
    // The index is multiplied modulo 2^32 and the top byte kept: 0 gives 0x00, 1 gives 0x9E, 2
    // gives 0x3C. A byte depends only on its position, so a shorter pattern is a prefix of a
    // longer one, which the over-the-limit test relies on.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((static_cast<unsigned>(i) * 2654435761u) >> 24);
    return bytes;
}

// Digests of Pattern(), worked out with a separate MD5 implementation.
const wchar_t kPattern8MiB[] = L"ca443d47a3f3a446883b62bc5a537a3e";
// Digest of 8388609 bytes, one more than the largest image the check accepts.
const wchar_t kPattern8MiBPlus1[] = L"8d7d982b332e145d62fd5af131871f9f";
const wchar_t kPattern4KiB[] = L"2b6e9f327f32713bff9d289ac0017436";
// Taken over the same 8388608 bytes as kPattern8MiB, so that one file can be tested against both
// digests.
const wchar_t kPattern8MiBSha256[] = L"b3773b942d6b4ae262c3eb4f33d9edfaae9dffcb28b9f1e8d3fcce6bd5a1eac3";
const wchar_t kAbcMd5[] = L"900150983cd24fb0d6963f7d28e17f72";
const wchar_t kAbcSha256[] = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

const wchar_t kEmptyMd5[] = L"d41d8cd98f00b204e9800998ecf8427e";
// The digest of "a" starts with a zero, which makes it the sample for texts whose leading zero was
// dropped.
const wchar_t kAMd5[] = L"0cc175b9c0f1b6a831c399e269772661";

struct DigestCase {
    const char* message;
    const wchar_t* md5;
};

// The test suite of RFC 1321, appendix A.5.
const DigestCase kRfc1321Suite[] = {
    {"", L"d41d8cd98f00b204e9800998ecf8427e"},
    {"a", L"0cc175b9c0f1b6a831c399e269772661"},
    {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", L"c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", L"d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     L"57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Hex, GivesTheRfc1321SuiteDigestsInLowerCase) {
    for (const DigestCase& c : kRfc1321Suite) {
        SCOPED_TRACE(c.message);
        // The length comes from the terminating zero, so the first row gives size 0 with a pointer
        // that is still not null: an empty message is valid input, not an error.
        const std::string message = c.message;
        // The result is a std::wstring and is compared character by character, so upper-case
        // digits would fail here even though CheckImageDigest accepts them in an expected text.
        EXPECT_EQ(Md5Hex(Bytes(message), message.size()), c.md5);
    }
}

// The last message is 56 bytes long. With the padding byte and the 8-byte length it needs 65
// bytes, one more than a 64-byte block, so this row covers padding that spills into a second
// block.
TEST(Sha256Hex, GivesTheStandardsExampleDigestsInLowerCase) {
    const struct {
        const char* message;
        const wchar_t* sha256;
    } cases[] = {
        {"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", kAbcSha256},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         L"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string message = c.message;
        EXPECT_EQ(Sha256Hex(Bytes(message), message.size()), c.sha256);
    }
}

TEST(Md5Hex, HashesALargeBufferInOnePass) {
    // 8388608 is 8 * 1024 * 1024, the same size as the largest file VerifyImageFileAt accepts,
    // here hashed from memory without any file handling.
    const std::string image = Pattern(8388608);
    EXPECT_EQ(Md5Hex(Bytes(image), image.size()), kPattern8MiB);
}

struct ExpectedTextCase {
    const char* what;
    const char* message;
    const wchar_t* expected;
    // The result wanted from CheckImageDigest for this message and this expected text.
    bool passes;
};

// What the manifest may give for a digest, and what it may not.
const ExpectedTextCase kExpectedTexts[] = {
    {"lower case", "a", L"0cc175b9c0f1b6a831c399e269772661", true},
    {"upper case", "a", L"0CC175B9C0F1B6A831C399E269772661", true},
    {"leading zero dropped, upper case", "a", L"CC175B9C0F1B6A831C399E269772661", true},
    {"leading zero dropped, lower case", "a", L"cc175b9c0f1b6a831c399e269772661", true},
    {"empty message, upper case", "", L"D41D8CD98F00B204E9800998ECF8427E", true},
    {"empty text stands for 32 zeros", "a", L"", false},
    {"empty text against the empty message", "", L"", false},
    {"32 zeros", "a", L"00000000000000000000000000000000", false},
    {"trailing space", "a", L"0cc175b9c0f1b6a831c399e269772661 ", false},
    {"trailing line break", "a", L"0cc175b9c0f1b6a831c399e269772661\n", false},
    {"leading space instead of the zero", "a", L" cc175b9c0f1b6a831c399e269772661", false},
    {"33 characters, one more leading zero", "a", L"00cc175b9c0f1b6a831c399e269772661", false},
    {"prefix", "a", L"md5:0cc175b9c0f1b6a831c399e269772661", false},
    {"another message's digest", "b", L"0cc175b9c0f1b6a831c399e269772661", false},
    {"one digit changed", "a", L"0cc175b9c0f1b6a831c399e269772662", false},
    // Only A to Z fold: the fullwidth 'Ｃ' (U+FF23) is not the digit text's 'c'.
    {"non-ASCII letter", "a", L"0\xFF23" L"c175b9c0f1b6a831c399e269772661", false},
};

// The leniency covers letter case and a missing leading zero: the 31 characters "cc17..." still
// match "0cc17...". A 33rd character, a blank or a prefix fails, and so does an empty text, even
// for the empty message, so a manifest without a digest cannot pass an image.
TEST(CheckImageDigest, AcceptsCaseAndDroppedZerosButNothingElse) {
    for (const ExpectedTextCase& c : kExpectedTexts) {
        SCOPED_TRACE(c.what);
        const std::string message = c.message;
        EXPECT_EQ(CheckImageDigest(Bytes(message), message.size(), c.expected), c.passes);
    }
}

// Gives each test a folder of its own and the image's path. A test calls WriteImage first, or sets
// m_path itself, and may then call ExpectImageUntouched, which compares the file with the bytes
// last written.
class ImageFile : public ::testing::Test {
protected:
    // Writes the image and remembers its bytes, to show afterwards that the check left them alone.
    std::wstring WriteImage(const std::string& bytes) {
        // Each call replaces the remembered bytes, so after a rewrite the comparison is with the
        // newest content and not with the first.
        m_bytes = bytes;
        m_path = m_folder.Write(L"bios_rom_8m.bin", bytes);
        return m_path;
    }
    void ExpectImageUntouched() const {
        EXPECT_TRUE(FileExists(m_path));
        // The comparison sits inside EXPECT_TRUE, so a failure prints the short message instead of
        // both strings, which can be megabytes long.
        EXPECT_TRUE(ReadFileBytes(m_path) == m_bytes) << "the image's bytes changed";
    }

    TempFolder m_folder;
    std::wstring m_path;
    std::string m_bytes;
};

TEST_F(ImageFile, OfExactlyTheLimitIsReadAndHashed) {
    // Exactly 8388608 bytes must still pass; the test with 8388609 bytes covers the other side of
    // the boundary.
    WriteImage(Pattern(8388608));
    EXPECT_TRUE(VerifyImageFileAt(m_path, kPattern8MiB));
    EXPECT_TRUE(VerifyImageFileAt(m_path, L"CA443D47A3F3A446883B62BC5A537A3E"));
}

TEST_F(ImageFile, OfExactlyTheLimitMatchesBothDigestsFromOneReading) {
    WriteImage(Pattern(8388608));
    EXPECT_TRUE(VerifyImageFileAt(m_path, kPattern8MiB, kPattern8MiBSha256));
    // The MD5 matches and only the SHA-256 belongs to other bytes, so one matching digest is not
    // enough.
    EXPECT_FALSE(VerifyImageFileAt(m_path, kPattern8MiB, kAbcSha256));
}

// The two texts follow different rules. An empty SHA-256 means that only the MD5 is checked, while
// an empty MD5 fails. Letter case is ignored in both, but a SHA-256 text must have its full
// length: 63 digits, a trailing blank or a 32-digit MD5 in its place all fail.
TEST_F(ImageFile, WithASha256MustMatchItAndTheMd5) {
    struct {
        const char* what;
        std::wstring md5;
        std::wstring sha256;
        bool passes;
    } const cases[] = {
        {"both match", kAbcMd5, kAbcSha256, true},
        {"upper-case digits", kAbcMd5, L"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {"no SHA-256 given", kAbcMd5, L"", true},
        {"SHA-256 of other bytes, MD5 right", kAbcMd5,
         L"ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb", false},
        {"SHA-256 right, MD5 of other bytes", kAMd5, kAbcSha256, false},
        {"leading digit dropped", kAbcMd5, std::wstring(kAbcSha256).substr(1), false},
        {"blank after it", kAbcMd5, std::wstring(kAbcSha256) + L" ", false},
        {"the MD5 in its place", kAbcMd5, kAbcMd5, false},
    };
    // Written once for all rows, so every row also depends on the earlier checks having left the
    // file alone, which ExpectImageUntouched confirms each time.
    WriteImage("abc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VerifyImageFileAt(m_path, c.md5, c.sha256), c.passes);
        ExpectImageUntouched();
    }
}

TEST_F(ImageFile, OneByteOverTheLimitFailsWithoutBeingRead) {
    // The first 8388608 bytes of this pattern equal Pattern(8388608). A check that cut its reading
    // at the limit would therefore compute kPattern8MiB, which is why that digest is tried as
    // well.
    WriteImage(Pattern(8388609));
    // Neither its whole digest nor that of a read cut at the limit lets it through.
    EXPECT_FALSE(VerifyImageFileAt(m_path, kPattern8MiBPlus1));
    EXPECT_FALSE(VerifyImageFileAt(m_path, kPattern8MiB));
    ExpectImageUntouched();
}

TEST_F(ImageFile, OverFourGiBIsNotTakenForItsSizeModulo32Bits) {
    // 4 GiB + 1 byte, holding "a" first: a 32-bit size would read one byte and match "a".
    m_path = m_folder.File(L"bios_rom_8m.bin");
    {
        HANDLE raw = ::CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
        ASSERT_NE(raw, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        // DeviceIoControl needs this variable because no OVERLAPPED is passed. Whether the file
        // became sparse is not tested: on a volume without sparse files the extension needs the
        // full space, and the assertion below reports it if that fails.
        DWORD returned = 0;
        ::DeviceIoControl(raw, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        const bool written1 = ::WriteFile(raw, "a", 1, &written, nullptr) && written == 1;
        LARGE_INTEGER end;
        // 0x100000001 is 4294967297, whose low 32 bits are 1.
        end.QuadPart = 0x100000001LL;
        // SetEndOfFile cuts or extends at the current file pointer, so it may run only after the
        // move succeeded; the && ensures that.
        const bool extended = ::SetFilePointerEx(raw, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(raw);
        ::CloseHandle(raw);
        // Asserted only after the handle is closed, because a failed ASSERT leaves the test at
        // once and would otherwise keep the file open.
        ASSERT_TRUE(written1 && extended) << "could not make a file over 4 GiB here";
    }
    EXPECT_FALSE(VerifyImageFileAt(m_path, kAMd5));
}

TEST_F(ImageFile, EmptyIsHashedAsTheEmptyMessage) {
    WriteImage("");
    EXPECT_TRUE(VerifyImageFileAt(m_path, kEmptyMd5));
    EXPECT_TRUE(VerifyImageFileAt(m_path, L"D41D8CD98F00B204E9800998ECF8427E"));
    // An empty expected text fails even for an empty file, the same rule as in CheckImageDigest.
    EXPECT_FALSE(VerifyImageFileAt(m_path, L""));
    EXPECT_FALSE(VerifyImageFileAt(m_path, kAMd5));
}

TEST_F(ImageFile, WithAnAlteredByteFails) {
    std::string image = Pattern(4096);
    WriteImage(image);
    // The unaltered image has to pass first; otherwise the failures in the loop would not prove
    // that the changed byte caused them.
    ASSERT_TRUE(VerifyImageFileAt(m_path, kPattern4KiB));
    // The first, a middle and the last byte of the 4096, so bytes skipped at either end would be
    // noticed.
    for (size_t position : {size_t{0}, size_t{2048}, size_t{4095}}) {
        SCOPED_TRACE(position);
        std::string altered = image;
        // Flipping the lowest bit always yields a different byte, whatever the pattern holds at
        // that position.
        altered[position] = static_cast<char>(altered[position] ^ 0x01);
        WriteImage(altered);
        EXPECT_FALSE(VerifyImageFileAt(m_path, kPattern4KiB));
        ExpectImageUntouched();
    }
}

TEST_F(ImageFile, ThatIsMissingFails) {
    struct {
        const char* what;
        std::wstring path;
    } const cases[] = {
        {"no such file", m_folder.File(L"bios_rom_8m.bin")},
        {"no such folder", m_folder.File(L"absent\\bios_rom_8m.bin")},
        {"the folder itself", m_folder.Path()},
        {"empty path", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty message's digest is what a check that hashed nothing would produce.
        EXPECT_FALSE(VerifyImageFileAt(c.path, kEmptyMd5));
    }
}

// Windows checks sharing both ways: the holder must allow the new open's access, and the new open
// must allow the access the holder already has. A writer that shares everything still has to make
// the check fail, so the check's own open must not share writing. A reader that shares reading is
// compatible.
TEST_F(ImageFile, HeldOpenElsewhereFailsUnlessByASharingReader) {
    struct {
        const char* what;
        DWORD access;
        DWORD share;
        bool passes;
    } const cases[] = {
        {"writer sharing nothing", GENERIC_WRITE, 0, false},
        {"writer sharing reading", GENERIC_WRITE, FILE_SHARE_READ, false},
        {"writer sharing everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"reader sharing reading", GENERIC_READ, FILE_SHARE_READ, true},
        {"reader sharing nothing", GENERIC_READ, 0, false},
    };
    WriteImage("abc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE other = ::CreateFileW(m_path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(VerifyImageFileAt(m_path, L"900150983cd24fb0d6963f7d28e17f72"), c.passes);
        ::CloseHandle(other);
        // Runs after the other handle is closed, since a holder that shares nothing would also
        // block this reading.
        ExpectImageUntouched();
    }
    // Once the other program has let go, the same file passes.
    EXPECT_TRUE(VerifyImageFileAt(m_path, L"900150983cd24fb0d6963f7d28e17f72"));
}

// The download worker's call: the image's place and the offer's digests, as the run hands them on.
TEST_F(ImageFile, VerifyChecksTheImageAgainstTheOffersMd5) {
    const std::wstring image = WriteImage("a");
    // The text has 31 digits, its leading zero dropped, and the empty SHA-256 leaves the MD5 as
    // the only test.
    EXPECT_TRUE(VerifyImageFileAt(image, L"CC175B9C0F1B6A831C399E269772661", std::wstring()));
    EXPECT_FALSE(VerifyImageFileAt(image, L"900150983cd24fb0d6963f7d28e17f72", std::wstring()));
    EXPECT_FALSE(VerifyImageFileAt(m_folder.File(L"other.bin"), kAMd5, std::wstring()));
    ExpectImageUntouched();
}

TEST_F(ImageFile, VerifyAlsoChecksTheOffersSha256WhenGiven) {
    const std::wstring image = WriteImage("abc");
    EXPECT_TRUE(VerifyImageFileAt(image, kAbcMd5, kAbcSha256));
    // This is the SHA-256 of the empty message; the MD5 is right, so the refusal comes from the
    // SHA-256 alone.
    EXPECT_FALSE(VerifyImageFileAt(image, kAbcMd5, L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(CheckImageDigest, ComparesWithTheOffersMd5) {
    const std::string message = "abc";
    EXPECT_TRUE(CheckImageDigest(Bytes(message), message.size(), L"900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_FALSE(CheckImageDigest(Bytes(message), message.size(), L"900150983cd24fb0d6963f7d28e17f72 "));
}
}  // namespace
