// Times the image transfer: FetchToFile of one URL into a file, several runs in this process, and
// beside it the plainest WinINet loop over the same URL, which shows what the system's own HTTP
// stack costs here. scripts/bench.sh serves the image and runs curl against the same server.
// Usage: fetch_benchmark.exe <url> <folder> [runs]   (the folder must exist; files are made there)
// Prints one "BENCH <key> <value>" line per run and measure.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "domain/retrieval/ImageVerification.h"
#include "domain/retrieval/Transfer.h"
#include "platform/Holders.h"
#include "tools/BenchSupport.h"

namespace {
// Open, read in large pieces, write: nothing else.
bool BareFetch(const std::wstring& url, const std::wstring& path) {
    HINTERNET session = ::InternetOpenW(L"bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (session == nullptr) return false;
    HINTERNET request = ::InternetOpenUrlW(session, url.c_str(), nullptr, 0,
                                           INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD, 0);
    bool ok = request != nullptr;
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    std::vector<char> piece(256 * 1024);
    while (ok && file) {
        DWORD got = 0;
        if (!::InternetReadFile(request, piece.data(), static_cast<DWORD>(piece.size()), &got)) ok = false;
        if (!ok || got == 0) break;
        DWORD written = 0;
        ok = ::WriteFile(file.Get(), piece.data(), got, &written, nullptr) && written == got;
    }
    if (request != nullptr) ::InternetCloseHandle(request);
    ::InternetCloseHandle(session);
    return ok && file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fetch_benchmark <url> <folder> [runs]\n");
        return 2;
    }
    const std::wstring url = BenchArgument(argv[1]);
    const std::wstring folder = BenchArgument(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 9;
    const std::wstring ours = folder + L"\\fetched.bin";
    const std::wstring bare = folder + L"\\bare.bin";
    bool allFetched = true;
    for (int run = 0; run < runs; ++run) {
        double start = BenchSeconds();
        const bool fetched = FetchToFile(url, ours, nullptr, kMaxImageSize);
        double end = BenchSeconds();
        allFetched = allFetched && fetched;
        std::printf("BENCH fetch_ms %.2f\n", (end - start) * 1000.0);
        start = BenchSeconds();
        const bool bareFetched = BareFetch(url, bare);
        end = BenchSeconds();
        allFetched = allFetched && bareFetched;
        std::printf("BENCH wininet_bare_ms %.2f\n", (end - start) * 1000.0);
    }
    ::DeleteFileW(ours.c_str());
    ::DeleteFileW(bare.c_str());
    if (!allFetched) std::fprintf(stderr, "a transfer failed\n");
    return allFetched ? 0 : 1;
}
