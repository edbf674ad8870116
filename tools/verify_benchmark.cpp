// Times the image check on a full-size image: VerifyImageFileAt on an 8 MiB file, several runs,
// and beside it the system's MD5 alone over the same bytes already in memory, which shows what the
// hashing itself costs here. Without an argument it writes 8 MiB of pseudo-random bytes to a
// temporary folder of its own and deletes them afterwards; scripts/bench.sh passes the file that
// openssl hashes too.
// Usage: verify_benchmark.exe [image]
// Prints one "BENCH <key> <value>" line per run and measure, then a summary.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "domain/retrieval/ImageVerification.h"
#include "platform/FileBytes.h"
#include "platform/Holders.h"
#include "tools/BenchSupport.h"

namespace {
constexpr int kRuns = 15;
constexpr double kMiB = 1024.0 * 1024.0;

bool WriteImage(const std::wstring& path, const std::vector<BYTE>& bytes) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::vector<BYTE> PseudoRandomImage() {
    std::vector<BYTE> image(static_cast<size_t>(kMaxImageSize));
    uint64_t state = 0x9E3779B97F4A7C15ull;  // xorshift64: repeatable bytes without a library
    for (BYTE& b : image) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<BYTE>(state >> 56);
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    std::wstring path;
    std::wstring ownFolder;
    std::vector<BYTE> image;
    if (argc > 1) {
        path = BenchArgument(argv[1]);
        FileBytes bytes;
        if (!ReadWholeFile(path, kMaxImageSize, bytes)) {
            std::fprintf(stderr, "could not read %s (at most 8 MiB)\n", argv[1]);
            return 1;
        }
        image.assign(bytes.data.get(), bytes.data.get() + bytes.size);
    } else {
        image = PseudoRandomImage();
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        ownFolder = std::wstring(temp) + L"verify-benchmark-" + std::to_wstring(::GetCurrentProcessId());
        path = ownFolder + L"\\bios_rom_8m.bin";
        ::CreateDirectoryW(ownFolder.c_str(), nullptr);
        if (!WriteImage(path, image)) {
            std::fprintf(stderr, "could not prepare the image\n");
            ::DeleteFileW(path.c_str());
            ::RemoveDirectoryW(ownFolder.c_str());
            return 1;
        }
    }
    const std::wstring expected = Md5Hex(image.data(), image.size());
    const double mebibytes = static_cast<double>(image.size()) / kMiB;

    std::vector<double> rates;
    bool allVerified = !expected.empty();
    for (int run = 0; run < kRuns; ++run) {
        double start = BenchSeconds();
        const bool verified = VerifyImageFileAt(path, expected);
        double end = BenchSeconds();
        allVerified = allVerified && verified;
        rates.push_back(mebibytes / (end - start));
        std::printf("BENCH verify_mibs %.1f\n", rates.back());
        start = BenchSeconds();
        const bool hashed = Md5Hex(image.data(), image.size()) == expected;
        end = BenchSeconds();
        allVerified = allVerified && hashed;
        std::printf("BENCH cng_md5_mibs %.1f\n", mebibytes / (end - start));
    }
    if (!ownFolder.empty()) {
        ::DeleteFileW(path.c_str());
        ::RemoveDirectoryW(ownFolder.c_str());
    }

    std::sort(rates.begin(), rates.end());
    std::printf("VerifyImageFileAt, %.1f MiB file, %d runs: median %.1f MiB/s (min %.1f, max %.1f)%s\n", mebibytes,
                kRuns, rates[rates.size() / 2], rates.front(), rates.back(), allVerified ? "" : " -- NOT VERIFIED");
    return allVerified ? 0 : 1;
}
