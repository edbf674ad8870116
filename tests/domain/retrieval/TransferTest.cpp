/*
 * Runs FetchToFile against a local TestServer and checks the stored bytes, the requests the server
 * saw, the time taken and that no extra file is left in the folder. The usual path is to register
 * an answer on the server, fetch on a separate thread, join it and compare. QuerySuffix and
 * RedirectTarget are tested directly, without a server. Stopped workers stay stopped for the whole
 * process until ReopenWorkers is called, so the fixture calls it before and after each test.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "domain/retrieval/Transfer.h"
#include "platform/Holders.h"
#include "platform/Worker.h"
#include "stand-ins/TestServer.h"
#include "support/TempFolder.h"
#include "wizard/retrieval/Progress.h"

namespace {
// Bytes that a text-mode or truncating path would damage: zeros, CR LF, high bytes.
std::string ImageBytes(size_t size) {
    std::string bytes(size, '\0');
    // The start value is fixed, so equal sizes give equal bytes and a shorter image is a prefix of
    // a longer one.
    unsigned value = 12345;
    for (size_t i = 0; i < size; ++i) {
        // The unsigned arithmetic wraps modulo 2^32, and bits 16 to 23 become the byte. The first
        // step gives 0xD3DC167E, so the first byte is 0xDC.
        value = value * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(value >> 16);
    }
    return bytes;
}

// A real gzip member of `count` zero bytes (count >= 1): a literal zero, then copies of 258 bytes
// at distance 1, in one block with the fixed codes. A few kilobytes that expand to megabytes.
std::string GzipOfZeros(size_t count) {
    // The length 10 is passed explicitly because the header contains zero bytes, at the first of
    // which a plain C string would end.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    uint32_t bits = 0;
    int used = 0;
    auto put = [&](uint32_t value, int length) {  // least significant bit first
        // New bits go above those still waiting, and each full byte is written out. The block's
        // start shows it: 1 in one bit, then 1 in two bits, leaves 3 in three bits; the first five
        // bits of code 0x30 add 0x60, so the first compressed byte is 0x63.
        bits |= value << used;
        used += length;
        for (; used >= 8; used -= 8, bits >>= 8) out.push_back(static_cast<char>(bits & 0xFF));
    };
    auto putCode = [&](uint32_t code, int length) {  // Huffman codes go most significant bit first
        // Sends the code one bit at a time from its top, because put on its own would store the
        // lowest bit first and reverse the code.
        for (int i = length - 1; i >= 0; --i) put((code >> i) & 1, 1);
    };
    put(1, 1);         // last block
    put(1, 2);         // fixed codes
    putCode(0x30, 8);  // literal 0
    // One zero has already been written as a literal, since a copy at distance 1 needs a byte
    // before it. With count 0 this subtraction would wrap, hence the precondition count >= 1.
    size_t left = count - 1;
    // For 2 MiB, 2097151 zeros are left: 8128 copies of 258 cover 2097024 of them and the last 127
    // go out as literals. Each copy costs 13 bits, which gives about 13 KB in all.
    for (; left >= 258; left -= 258) {
        putCode(0xC5, 8);  // length 258
        putCode(0, 5);     // distance 1
    }
    for (; left > 0; --left) putCode(0x30, 8);
    putCode(0, 7);  // end of block
    // Fills the last byte with zero bits, because the trailer must start on a byte boundary. When
    // nothing is waiting, no byte is added.
    if (used > 0) put(0, 8 - used);
    uint32_t crc = 0xFFFFFFFFu;
    // The usual step of XORing the data byte into the CRC is left out because every byte is zero.
    // The mask 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, which
    // replaces a branch.
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    // The trailer is the inverted CRC followed by the uncompressed length, each as four bytes with
    // the lowest first.
    for (uint32_t word : {~crc, static_cast<uint32_t>(count)})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
    return out;
}

constexpr unsigned long long kCap = 1024 * 1024;

// Runs FetchToFile on a new thread that sets up no COM, as the firmware download's worker does.
bool FetchOnPlainThread(const std::wstring& url, const std::wstring& path, DWORD silenceLimitMs = kTransferSilenceLimitMs,
                        unsigned long long maxBytes = kCap) {
    bool result = false;
    // The join comes before the return, so the captured references stay valid and the plain bool
    // needs no synchronisation of its own.
    std::thread([&] { result = FetchToFile(url, path, nullptr, maxBytes, silenceLimitMs); }).join();
    return result;
}

long long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// The tick number of a request target "<path>?skq=<n>"; false when the target is not of that form.
bool TickOfTarget(const std::string& target, const std::string& expectedPrefix, int& tick) {
    const std::string marker = expectedPrefix + "?skq=";
    if (target.compare(0, marker.size(), marker) != 0) return false;
    const std::string number = target.substr(marker.size());
    if (number.empty()) return false;
    char* end = nullptr;
    const long long value = std::strtoll(number.c_str(), &end, 10);
    // The whole rest must be a number in the range of int. Comparing the printed value with the
    // text also rejects forms strtoll accepts, such as "+5", "007" or a leading blank. A number
    // too large for long long comes back as the largest one and fails the range test.
    if (*end != '\0' || value < INT_MIN || value > INT_MAX || std::to_string(value) != number) return false;
    tick = static_cast<int>(value);
    return true;
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A sheet destroyed by an earlier test leaves workers stopped.
        ReopenWorkers();
        ASSERT_TRUE(m_server.IsListening());
    }
    // Some tests stop the workers and leave them stopped; reopening here keeps that from reaching
    // tests outside this fixture.
    void TearDown() override { ReopenWorkers(); }

    TestServer m_server;
    TempFolder m_folder;
};

// Ticks from 2147483648 up are printed as the value minus 2^32: 3000000000 - 4294967296 is
// -1294967296.
TEST(QuerySuffixTest, TickCountIsPrintedAsSigned32BitNumber) {
    const struct {
        DWORD tick;
        const wchar_t* suffix;
    } cases[] = {
        {0, L"?skq=0"},
        {123456, L"?skq=123456"},
        {2147483647u, L"?skq=2147483647"},
        {2147483648u, L"?skq=-2147483648"},
        {3000000000u, L"?skq=-1294967296"},
        {4294967295u, L"?skq=-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuerySuffix(c.tick), c.suffix) << c.tick;
}

TEST_F(TransferTest, DeliversTheServedBytesAndAsksWithTheTickCount) {
    const std::string image = ImageBytes(300000);
    m_server.Serve("/bios/image.bin", image);
    m_server.ServeUnannounced("/bios/unannounced.bin", image);
    const struct {
        const char* name;
        std::wstring urlStart;     // scheme and host as configured
        // A configured query stays in place and the suffix follows it, so "/bios/image.bin?x=1" is
        // requested as "/bios/image.bin?x=1?skq=<n>".
        std::string urlPath;       // as configured, before the suffix
        bool plainThread;          // no COM of its own, or the test thread's apartment
        bool olderFile;            // the target already holds an older file
        unsigned long long maxBytes;
    } cases[] = {
        {"plain URL on a thread without COM", L"http", "/bios/image.bin", true, false, kCap},
        {"URL with a query gets a second question mark", L"http", "/bios/image.bin?x=1", true, false, kCap},
        {"plain URL on a thread with COM", L"http", "/bios/image.bin", false, false, kCap},
        {"scheme in capitals", L"HTTP", "/bios/image.bin", true, false, kCap},
        {"an older file is replaced", L"http", "/bios/image.bin", true, true, kCap},
        {"announced length exactly at the cap", L"http", "/bios/image.bin", true, false, image.size()},
        {"no length: the body ends with the connection", L"http", "/bios/unannounced.bin", true, false, kCap},
        {"no length, exactly at the cap", L"http", "/bios/unannounced.bin", true, false, image.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring target = m_folder.File(L"image.bin");
        ::DeleteFileW(target.c_str());
        if (c.olderFile) m_folder.Write(L"image.bin", "an older, longer file that the new one replaces");
        std::wstring url = m_server.Url(c.urlPath);
        // Replaces the four letters of "http" only, leaving the host, port and path from the
        // server's URL as they are.
        url.replace(0, 4, c.urlStart);
        const size_t before = m_server.RequestLines().size();
        const DWORD tickBefore = ::GetTickCount();
        const bool fetched = c.plainThread ? FetchOnPlainThread(url, target, kTransferSilenceLimitMs, c.maxBytes)
                                           : FetchToFile(url, target, nullptr, c.maxBytes);
        const DWORD tickAfter = ::GetTickCount();
        EXPECT_TRUE(fetched);
        EXPECT_TRUE(ReadFileBytes(target) == image) << "the file differs from the served bytes";
        // An exact comparison with the folder's entries, so a temporary file left by the transfer
        // would fail the case.
        EXPECT_EQ(FolderEntries(m_folder.Path()), std::vector<std::wstring>{L"image.bin"}) << "nothing else is left beside it";

        const std::vector<std::string> targets = m_server.RequestTargets();
        ASSERT_EQ(targets.size(), before + 1) << "exactly one request per transfer";
        int tick = 0;
        ASSERT_TRUE(TickOfTarget(targets.back(), c.urlPath, tick)) << targets.back();
        // All three values are unsigned, so the differences stay right if the tick count wraps
        // during the transfer: with 4294967290 before, -1 sent and 4 after, the comparison is 5 <=
        // 10.
        EXPECT_LE(static_cast<DWORD>(tick) - tickBefore, tickAfter - tickBefore)
            << "the number is the tick count read for this transfer";
    }
}

TEST_F(TransferTest, AGzipBodyIsStoredAsSent) {
    // 2 MiB of zeros in about 13 KB: decoded, it would pass the 1 MiB cap.
    const std::string compressed = GzipOfZeros(2 * 1024 * 1024);
    // Makes sure the input is as small as intended; only then does the cap tell storing the bytes
    // as sent from storing them decoded.
    ASSERT_LT(compressed.size(), 20000u);
    m_server.ServeEncoded("/update.xml", compressed, "gzip");
    const std::wstring target = m_folder.File(L"update.xml");
    EXPECT_TRUE(FetchOnPlainThread(m_server.Url("/update.xml"), target, kTransferSilenceLimitMs, kCap));
    EXPECT_TRUE(ReadFileBytes(target) == compressed) << "the stored file is the bytes the server sent";
}

TEST_F(TransferTest, RedirectsWithinHttpAreFollowed) {
    const std::string image = ImageBytes(100000);
    m_server.Serve("/new/image.bin", image);
    const std::string absolute = Narrow(m_server.Url("/new/image.bin"));
    m_server.ServeRedirect("/rooted.bin", 302, "/new/image.bin");
    m_server.ServeRedirect("/absolute.bin", 301, absolute);
    // Points at another redirect, so this case needs two hops before the image is served.
    m_server.ServeRedirect("/twice.bin", 307, "/rooted.bin");
    const struct {
        const char* path;
        std::vector<std::string> followed;  // request targets after the first
    } cases[] = {
        {"/rooted.bin", {"/new/image.bin"}},
        {"/absolute.bin", {"/new/image.bin"}},
        {"/twice.bin", {"/rooted.bin", "/new/image.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::wstring target = m_folder.File(L"image.bin");
        ::DeleteFileW(target.c_str());
        const size_t before = m_server.RequestTargets().size();
        EXPECT_TRUE(FetchOnPlainThread(m_server.Url(c.path), target));
        EXPECT_TRUE(ReadFileBytes(target) == image);
        const std::vector<std::string> targets = m_server.RequestTargets();
        // One request for the original path plus one for each hop; an extra or repeated request
        // fails here.
        ASSERT_EQ(targets.size(), before + 1 + c.followed.size());
        // The 5 is the length of "?skq=". The first request carries the suffix, while the targets
        // compared below must equal the Location exactly, with no suffix added.
        EXPECT_EQ(targets[before].compare(0, strlen(c.path) + 5, std::string(c.path) + "?skq="), 0) << targets[before];
        EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<long>(before) + 1, targets.end()), c.followed)
            << "the Location is requested as given";
    }
}

// A rooted path keeps the scheme, host and port and drops the old query, and "//host" takes the
// current scheme. Moving from http to https is allowed but not the reverse, whatever the case of
// the letters. Other schemes, path-relative targets, an empty text, a leading blank and line
// breaks are refused.
TEST(RedirectTargetTest, OnlyHttpAndNeverFromHttpsToHttp) {
    const struct {
        const wchar_t* from;
        const wchar_t* location;
        const wchar_t* to;  // null: not followed
    } cases[] = {
        {L"http://a.example:81/x/y.bin?skq=5", L"/z.bin", L"http://a.example:81/z.bin"},
        {L"https://a.example/x.bin?skq=5", L"/z.bin?v=2", L"https://a.example/z.bin?v=2"},
        {L"https://a.example/x.bin", L"//b.example/z.bin", L"https://b.example/z.bin"},
        {L"http://a.example/x.bin", L"http://b.example/z.bin", L"http://b.example/z.bin"},
        {L"http://a.example/x.bin", L"https://b.example/z.bin", L"https://b.example/z.bin"},
        {L"https://a.example/x.bin", L"HTTPS://b.example/z.bin", L"HTTPS://b.example/z.bin"},
        {L"https://a.example/x.bin", L"http://a.example/x.bin", nullptr},
        {L"HTTPS://a.example/x.bin", L"Http://a.example/x.bin", nullptr},
        {L"http://a.example/x.bin", L"file:///C:/Windows/win.ini", nullptr},
        {L"http://a.example/x.bin", L"ftp://a.example/x.bin", nullptr},
        {L"http://a.example/x.bin", L"\\\\a.example\\share\\x.bin", nullptr},
        {L"http://a.example/x/y.bin", L"z.bin", nullptr},
        {L"http://a.example/x.bin", L"", nullptr},
        {L"http://a.example/x.bin", L" http://b.example/z.bin", nullptr},
        {L"http://a.example/x.bin", L"http://b.example/z.bin\r\nX-Injected: 1", nullptr},
    };
    for (const auto& c : cases) {
        // A marker value: when the redirect is refused, the output must still hold it.
        std::wstring to = L"unchanged";
        const bool followed = RedirectTarget(c.from, c.location, to);
        EXPECT_EQ(followed, c.to != nullptr) << Narrow(c.from) << " -> " << Narrow(c.location);
        EXPECT_EQ(to, c.to != nullptr ? c.to : L"unchanged") << Narrow(c.location);
    }
}

TEST_F(TransferTest, ComIsBalancedOnAThreadWithoutComOfItsOwn) {
    m_server.Serve("/update.xml", "<root/>");
    HRESULT laterInit = E_FAIL;
    bool fetched = false;
    std::thread([&] {
        fetched = FetchToFile(m_server.Url("/update.xml"), m_folder.File(L"update.xml"), nullptr, kCap);
        // Left in a single-threaded apartment, the thread could not join the multithreaded one.
        laterInit = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(laterInit)) ::CoUninitialize();
    }).join();
    EXPECT_TRUE(fetched);
    // S_OK means this call was the thread's first initialisation. An extra one left in the same
    // mode would give S_FALSE, and one left in a single-threaded apartment would give an error.
    EXPECT_EQ(laterInit, S_OK);
}

TEST_F(TransferTest, FailuresLeaveTheTargetAsItWas) {
    const std::string image = ImageBytes(200000);
    const std::string older = "the older file, which must survive";
    m_server.ServeStatus("/missing.bin", 404);
    m_server.ServeStatus("/broken.bin", 500);
    m_server.ServeTruncated("/truncated.bin", image, image.size() / 2);
    m_server.ServeReset("/reset-after-headers.bin", image, 0);
    m_server.ServeReset("/reset-mid-body.bin", image, image.size() / 2);
    // The pause of 600000 ms far exceeds the 1000 ms silence limit used below, so only that limit
    // can end this transfer in time.
    m_server.ServeSlowly("/silent-after-headers.bin", image, 1000, 600000);
    m_server.ServeStalled("/stalled.bin");
    // One byte over the cap; the delivery test covers a body of exactly the cap's size, with and
    // without an announced length.
    m_server.Serve("/over-cap.bin", ImageBytes(static_cast<size_t>(kCap) + 1));
    m_server.ServeUnannounced("/unannounced-over-cap.bin", ImageBytes(static_cast<size_t>(kCap) + 1));
    // This body has no announced length, so the cap has to be enforced on the bytes as they
    // arrive.
    m_server.ServeEndless("/endless.bin");
    const std::wstring source = m_folder.Write(L"source.bin", image);
    // Names a file that exists and can be read, so a failure shows that the scheme was refused and
    // not that the file was missing.
    std::wstring sourceUrl = L"file:///" + source;
    for (wchar_t& c : sourceUrl) c = c == L'\\' ? L'/' : c;
    m_server.ServeRedirect("/to-file.bin", 302, Narrow(sourceUrl));
    m_server.ServeRedirect("/to-ftp.bin", 302, "ftp://127.0.0.1:" + std::to_string(m_server.Port()) + "/image.bin");
    m_server.ServeRedirect("/to-relative.bin", 302, "image.bin");
    // Each answer names the same path again, so the transfer has to give up on the chain of
    // redirects itself; no single hop ever fails.
    m_server.ServeRedirect("/loop.bin", 302, "/loop.bin");
    unsigned short closedPort = 0;
    {
        // The inner scope ends this server before the cases run. Its port was free to listen on a
        // moment ago and now has nobody answering, which gives a refused connection.
        TestServer gone;
        closedPort = gone.Port();
    }
    const std::wstring port = std::to_wstring(m_server.Port());
    const DWORD silenceLimitMs = 1000;
    const struct {
        const char* name;
        std::wstring url;
        // When false, the server's request count must not change, which shows that the URL was
        // refused before any connection to it.
        bool requested;  // whether the server may see a request at all
    } cases[] = {
        {"404", m_server.Url("/missing.bin"), true},
        {"500", m_server.Url("/broken.bin"), true},
        {"body shorter than announced", m_server.Url("/truncated.bin"), true},
        {"reset after the headers", m_server.Url("/reset-after-headers.bin"), true},
        {"reset mid-body", m_server.Url("/reset-mid-body.bin"), true},
        {"silent after the headers", m_server.Url("/silent-after-headers.bin"), true},
        {"never answers", m_server.Url("/stalled.bin"), true},
        {"connection refused", L"http://127.0.0.1:" + std::to_wstring(closedPort) + L"/image.bin", false},
        {"announced length over the cap", m_server.Url("/over-cap.bin"), true},
        {"no length, body over the cap", m_server.Url("/unannounced-over-cap.bin"), true},
        {"no length, a body that never ends", m_server.Url("/endless.bin"), true},
        {"redirect to a file: URL", m_server.Url("/to-file.bin"), true},
        {"redirect to ftp:", m_server.Url("/to-ftp.bin"), true},
        {"redirect to a path-relative Location", m_server.Url("/to-relative.bin"), true},
        {"redirects without end", m_server.Url("/loop.bin"), true},
        {"empty URL", L"", false},
        {"file: URL of an existing file", sourceUrl, false},
        {"UNC path", L"\\\\127.0.0.1\\share\\image.bin", false},
        {"ftp:", L"ftp://127.0.0.1:" + port + L"/image.bin", false},
        {"no scheme", L"127.0.0.1:" + port + L"/missing.bin", false},
        {"scheme with backslashes", L"http:\\\\127.0.0.1:" + port + L"\\missing.bin", false},
        {"line break in the URL", m_server.Url("/missing.bin") + L"\r\nX-Injected: 1", false},
    };
    for (const auto& c : cases) {
        // Each failure runs twice: without a target, where none may appear, and over an older
        // file, which must keep its bytes.
        for (const bool withOlder : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withOlder ? ", over an older file" : ""));
            const std::wstring target = m_folder.File(L"image.bin");
            ::DeleteFileW(target.c_str());
            if (withOlder) m_folder.Write(L"image.bin", older);
            const size_t before = m_server.RequestLines().size();
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(FetchOnPlainThread(c.url, target, silenceLimitMs));
            // The margin of 3000 ms above the silence limit allows for a slow machine and still
            // catches a transfer that waits for the server.
            EXPECT_LT(ElapsedMs(start), silenceLimitMs + 3000);
            if (withOlder) {
                EXPECT_TRUE(ReadFileBytes(target) == older) << "the older file was changed";
            } else {
                EXPECT_FALSE(FileExists(target));
            }
            // source.bin belongs to the file: cases and stays in the folder throughout, so it is
            // expected beside the target each time.
            std::vector<std::wstring> expected = {L"source.bin"};
            if (withOlder) expected.push_back(L"image.bin");
            std::vector<std::wstring> present = FolderEntries(m_folder.Path());
            // Both lists are sorted because the order in which the folder's entries come back does
            // not matter here.
            std::sort(present.begin(), present.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(present, expected) << "nothing else is left beside the target";
            if (!c.requested) {
                EXPECT_EQ(m_server.RequestLines().size(), before) << "nothing was requested";
            }
        }
    }
    EXPECT_TRUE(ReadFileBytes(source) == image);
}

TEST_F(TransferTest, SilenceLimitCountsSilenceNotDuration) {
    // About 3 seconds in all, never more than 150 ms without data.
    const std::string image = ImageBytes(40000);
    // 40000 bytes in pieces of 2000 are 20 pieces, each followed by 150 ms: three times the 1000
    // ms limit in total, while no single gap comes near it.
    m_server.ServeSlowly("/slow.bin", image, 2000, 150);
    const std::wstring target = m_folder.File(L"slow.bin");
    EXPECT_TRUE(FetchOnPlainThread(m_server.Url("/slow.bin"), target, 1000));
    EXPECT_TRUE(ReadFileBytes(target) == image);
}

TEST_F(TransferTest, ATransferEndsAtItsTimeLimitHoweverSteadilyTheServerSends) {
    // A byte every 100 ms: never silent for as long as the silence limit, but the body would take
    // hours. The other body comes whole in about a second.
    const std::string trickled = ImageBytes(100000);
    const std::string slow = ImageBytes(20000);
    // 100000 single bytes at 100 ms each would take 10000 seconds, so the 2000 ms time limit is
    // what must end this transfer.
    m_server.ServeSlowly("/trickle.bin", trickled, 1, 100);
    m_server.ServeSlowly("/slow.bin", slow, 2000, 100);
    const std::string older = "the older file, which must survive";
    const DWORD silenceLimitMs = 1000;
    const struct {
        const char* name;
        const char* path;
        DWORD timeLimitMs;
        // Points at the body expected on disk and also decides the wanted result: null means the
        // fetch must return false and leave the target as it was.
        const std::string* whole;  // null: the transfer fails
        bool olderFile;
    } cases[] = {
        {"trickling past the limit", "/trickle.bin", 2000, nullptr, false},
        {"trickling past the limit, over an older file", "/trickle.bin", 2000, nullptr, true},
        {"slow, but within the limit", "/slow.bin", 10000, &slow, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring target = m_folder.File(L"image.bin");
        ::DeleteFileW(target.c_str());
        if (c.olderFile) m_folder.Write(L"image.bin", older);
        bool fetched = false;
        const auto start = std::chrono::steady_clock::now();
        std::thread([&] {
            fetched = FetchToFile(m_server.Url(c.path), target, nullptr, kCap, silenceLimitMs, c.timeLimitMs);
        }).join();
        const long long elapsed = ElapsedMs(start);
        EXPECT_EQ(fetched, c.whole != nullptr);
        if (c.whole != nullptr) {
            EXPECT_TRUE(ReadFileBytes(target) == *c.whole);
        } else {
            // The lower bound shows that the time limit ended the transfer, and not some earlier
            // error that would also return false.
            EXPECT_GE(elapsed, c.timeLimitMs) << "ended before its limit: the server was never silent for long";
            EXPECT_LT(elapsed, c.timeLimitMs + 3000) << "the transfer went on past its limit";
            if (c.olderFile) {
                EXPECT_TRUE(ReadFileBytes(target) == older) << "the older file was changed";
            } else {
                EXPECT_FALSE(FileExists(target));
            }
        }
        // The target is expected either because the fetch succeeded or because the older file was
        // there before; otherwise the folder must be empty.
        const std::vector<std::wstring> expected =
            c.olderFile || c.whole != nullptr ? std::vector<std::wstring>{L"image.bin"} : std::vector<std::wstring>{};
        EXPECT_EQ(FolderEntries(m_folder.Path()), expected) << "nothing else is left beside the target";
    }
}

TEST_F(TransferTest, AServerThatSlowsDownIsStillHeardWithinTheSilenceLimit) {
    // Quick at first, which lets reads grow, then 1,000 bytes every 150 ms for about 4 seconds: a
    // read asking for more than a slow server sends within the limit would wait past it.
    const std::string image = ImageBytes(600000 + 25000);
    // The last 25000 bytes come as 25 pieces of 1000. Within the 1000 ms limit only some 6 or 7
    // pieces arrive, so a read that waits for much more than 6000 bytes at this stage would be
    // taken for silence.
    m_server.ServeQuicklyThenSlowly("/slowing.bin", image, 600000, 1000, 150);
    const std::wstring target = m_folder.File(L"slowing.bin");
    EXPECT_TRUE(FetchOnPlainThread(m_server.Url("/slowing.bin"), target, 1000));
    EXPECT_TRUE(ReadFileBytes(target) == image);
}

// A message-only window on the test thread that records the progress posted to it.
class ProgressWindow {
public:
    ProgressWindow() {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &ProgressWindow::Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TransferTestProgressWindow";
        ::RegisterClassW(&windowClass);
        // HWND_MESSAGE makes a window that is never shown and gets no broadcasts, only messages
        // sent or posted to it. The object's address is stored after creation, so Procedure also
        // has to cope with messages that arrive before it is set.
        m_hwnd = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
        ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // DestroyWindow works only on the thread that created the window, so the object must be
    // destroyed on the thread that made it.
    ~ProgressWindow() { ::DestroyWindow(m_hwnd); }
    HWND Handle() const { return m_hwnd; }
    // Pumps this thread's messages until `finished` is set, then once more for what is still queued.
    void PumpUntil(const std::atomic<bool>& finished) {
        for (;;) {
            // The flag is read before the queue is emptied. The worker sets it after its last
            // report is posted, so once it is seen as true, the emptying that follows finds every
            // report. Read afterwards, it could miss those posted in between.
            const bool last = finished.load();
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            // Setting the flag posts no message, so the wait below has a timeout of 20 ms, after
            // which the flag is looked at again.
            if (last) return;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
    }

    // Each entry holds the bytes received so far and then the total, in the order the messages
    // were dispatched.
    std::vector<std::pair<WPARAM, LPARAM>> m_reports;

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        // The pointer is null for messages that arrive while the window is being created; they go
        // to the default handling.
        if (message == WM_TRANSFER_PROGRESS && self != nullptr) {
            self->m_reports.emplace_back(wParam, lParam);
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }

    HWND m_hwnd = nullptr;
};

TEST_F(TransferTest, ProgressArrivesAtTheWindowWithTheTotal) {
    const std::string image = ImageBytes(250000);
    m_server.Serve("/image.bin", image);
    ProgressWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    std::atomic<bool> finished{false};
    bool fetched = false;
    std::thread worker([&] {
        // Created on the worker's thread, while the window belongs to the test thread. The two
        // meet only through posted messages, so the window's list is touched by one thread alone.
        PostedTransferProgress progress(window.Handle());
        fetched = FetchToFile(m_server.Url("/image.bin"), m_folder.File(L"image.bin"), &progress, kCap);
        // Must stay after the fetch, because PumpUntil takes this flag as the sign that no more
        // reports will be posted.
        finished = true;
    });
    window.PumpUntil(finished);
    // The plain bool fetched may be read only after this join.
    worker.join();
    EXPECT_TRUE(fetched);

    const WPARAM total = image.size();
    // Checked first because back() on an empty vector is undefined.
    ASSERT_FALSE(window.m_reports.empty());
    EXPECT_EQ(window.m_reports.back(), std::make_pair(total, static_cast<LPARAM>(total)))
        << "the last report is the whole file";
    WPARAM previous = 0;
    for (const auto& report : window.m_reports) {
        if (report.second == 0) continue;  // connection steps carry no size
        EXPECT_EQ(report.second, static_cast<LPARAM>(total));
        EXPECT_GE(report.first, previous);
        // Remembers the highest count so far: reports may repeat a value but must never go
        // backwards.
        previous = report.first;
    }
}

// What a page's worker sees when the wizard closes during its transfer.
struct WorkerTransfer {
    std::wstring url;
    std::wstring path;
    std::atomic<bool> done{false};
    // Starts as true, so the test's expectation of false holds only if the worker really stored a
    // failed result.
    std::atomic<bool> result{true};

    static UINT Run(void* raw) {
        auto* self = static_cast<WorkerTransfer*>(raw);
        self->result = FetchToFile(self->url, self->path, nullptr, kCap);
        // Set after the result, so whoever sees done as true can also rely on the result.
        self->done = true;
        return 0;
    }
};

TEST_F(TransferTest, ClosingTheWizardEndsARunningTransfer) {
    const std::string image = ImageBytes(400000);
    m_server.ServeSlowly("/slow.bin", image, 2000, 200);           // would take 40 s
    m_server.ServeSlowly("/silent-after-headers.bin", image, 1000, 600000);
    m_server.ServeStalled("/stalled.bin");                         // never answers
    const char* paths[] = {"/slow.bin", "/silent-after-headers.bin", "/stalled.bin"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        // The previous round ended by stopping the workers, so they must be opened again before
        // StartWorker is used.
        ReopenWorkers();
        const size_t before = m_server.RequestLines().size();
        WorkerTransfer transfer;
        transfer.url = m_server.Url(path);
        transfer.path = m_folder.File(L"image.bin");
        ASSERT_TRUE(StartWorker(&WorkerTransfer::Run, &transfer));
        // Waits until the server has seen the request, so that the close interrupts a transfer in
        // progress and not one that has yet to start.
        ASSERT_TRUE(m_server.WaitForRequests(before + 1, 10000));
        ::Sleep(500);  // the transfer is under way
        ASSERT_FALSE(transfer.done.load());

        const auto start = std::chrono::steady_clock::now();
        StopWorkersAndWait();
        EXPECT_LT(ElapsedMs(start), 3000) << "the close waited for the transfer";
        // The worker uses the local object, so StopWorkersAndWait must not return before the
        // worker is finished with it.
        EXPECT_TRUE(transfer.done.load());
        EXPECT_FALSE(transfer.result.load());
        EXPECT_TRUE(FolderEntries(m_folder.Path()).empty()) << "nothing is left of the transfer";
    }
}

TEST_F(TransferTest, NothingIsRequestedOnceTheWizardIsClosing) {
    m_server.Serve("/image.bin", "bytes");
    // No worker is running here; the call only puts the process into the closing state. The fetch
    // below runs on a plain thread that StartWorker did not create, and it must obey that state
    // too.
    StopWorkersAndWait();
    EXPECT_FALSE(FetchOnPlainThread(m_server.Url("/image.bin"), m_folder.File(L"image.bin")));
    // The server would have answered this path with success, so the empty list shows that the
    // fetch gave up before it sent anything.
    EXPECT_TRUE(m_server.RequestLines().empty());
}
}  // namespace
