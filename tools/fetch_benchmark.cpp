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

#include "platform/Holders.h"
#include "retrieval/ImageVerification.h"
#include "retrieval/Transfer.h"

namespace {
double Seconds() {
    LARGE_INTEGER frequency, now;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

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

std::wstring Wide(const char* text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], size);
    wide.resize(wide.size() - 1);
    return wide;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fetch_benchmark <url> <folder> [runs]\n");
        return 2;
    }
    const std::wstring url = Wide(argv[1]);
    const std::wstring folder = Wide(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 9;
    const std::wstring ours = folder + L"\\fetched.bin";
    const std::wstring bare = folder + L"\\bare.bin";
    bool allFetched = true;
    for (int run = 0; run < runs; ++run) {
        double start = Seconds();
        const bool fetched = FetchToFile(url, ours, nullptr, kMaxImageSize);
        double end = Seconds();
        allFetched = allFetched && fetched;
        std::printf("BENCH fetch_ms %.2f\n", (end - start) * 1000.0);
        start = Seconds();
        const bool bareFetched = BareFetch(url, bare);
        end = Seconds();
        allFetched = allFetched && bareFetched;
        std::printf("BENCH wininet_bare_ms %.2f\n", (end - start) * 1000.0);
    }
    ::DeleteFileW(ours.c_str());
    ::DeleteFileW(bare.c_str());
    if (!allFetched) std::fprintf(stderr, "a transfer failed\n");
    return allFetched ? 0 : 1;
}
