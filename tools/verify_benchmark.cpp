// Times the image check on a full-size image: writes 8 MiB of pseudo-random bytes to a temporary
// folder, runs VerifyImageFileAt on it repeatedly and prints the throughput, then deletes the file.
// Run from the repository after a build (here, under Wine):
//   . scripts/wine-env.sh && "$WINE" build/x86_64/verify_benchmark.exe
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Holders.h"
#include "retrieval/ImageVerification.h"

namespace {
constexpr int kRuns = 15;

bool WriteImage(const std::wstring& path, const std::vector<BYTE>& bytes) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}
}  // namespace

int main() {
    std::vector<BYTE> image(static_cast<size_t>(kMaxImageSize));
    uint64_t state = 0x9E3779B97F4A7C15ull;  // xorshift64: repeatable bytes without a library
    for (BYTE& b : image) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<BYTE>(state >> 56);
    }
    const std::wstring expected = Md5Hex(image.data(), image.size());

    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"verify-benchmark-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring path = folder + L"\\bios_rom_8m.bin";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    if (expected.empty() || !WriteImage(path, image)) {
        std::fprintf(stderr, "could not prepare the image\n");
        ::DeleteFileW(path.c_str());
        ::RemoveDirectoryW(folder.c_str());
        return 1;
    }

    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    std::vector<double> rates;  // MiB/s
    bool allVerified = true;
    for (int run = 0; run < kRuns; ++run) {
        LARGE_INTEGER start, end;
        ::QueryPerformanceCounter(&start);
        const bool verified = VerifyImageFileAt(path, expected);
        ::QueryPerformanceCounter(&end);
        allVerified = allVerified && verified;
        const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
        rates.push_back((static_cast<double>(kMaxImageSize) / (1024.0 * 1024.0)) / seconds);
    }
    ::DeleteFileW(path.c_str());
    ::RemoveDirectoryW(folder.c_str());

    std::sort(rates.begin(), rates.end());
    std::printf("VerifyImageFileAt, 8 MiB file, %d runs: median %.1f MiB/s (min %.1f, max %.1f)%s\n", kRuns,
                rates[rates.size() / 2], rates.front(), rates.back(), allVerified ? "" : " -- NOT VERIFIED");
    return allVerified ? 0 : 1;
}
