#include "domain/retrieval/ImageVerification.h"

#include <bcrypt.h>

#include <memory>
#include <new>

#include "domain/strings/AsciiCase.h"
#include "platform/Cng.h"
#include "platform/FileBytes.h"
#include "platform/Holders.h"

namespace {
constexpr size_t kMd5Length = 16;
constexpr size_t kMd5TextLength = 2 * kMd5Length;
constexpr size_t kSha256TextLength = 2 * kSha256Bytes;
// Reading and hashing in pieces of this size was measured fastest for a full-size image; one read
// into a fresh 8 MiB buffer costs twice the hashing itself.
constexpr DWORD kReadPieceBytes = 256 * 1024;

std::wstring DigestHex(LPCWSTR algorithmName, size_t length, const BYTE* data, size_t size) {
    if (data == nullptr && size != 0) return {};
    CngDigest digest(algorithmName, length);
    digest.Add(data, size);
    return digest.FinishHex();
}

bool Md5Matches(const std::wstring& actual, const std::wstring& expectedMd5) {
    // A digest that could not be computed must never pass, whatever the manifest says.
    if (actual.size() != kMd5TextLength) return false;
    std::wstring expected = expectedMd5;
    if (expected.size() < kMd5TextLength) expected.insert(0, kMd5TextLength - expected.size(), L'0');
    return EqualsIgnoringAsciiCase(expected, actual);
}

// The stronger digest forgives nothing but the case of its letters.
bool Sha256Matches(const std::wstring& actual, const std::wstring& expectedSha256) {
    return actual.size() == kSha256TextLength && EqualsIgnoringAsciiCase(expectedSha256, actual);
}

// Reads the open file from its start in pieces, feeding both digests (the second only when
// wanted). Nothing is read when the file is larger than the limit; false also when fewer bytes
// arrive than its size.
bool HashOpenFile(HANDLE file, CngDigest& md5, CngDigest* sha256) {
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > kMaxImageSize)
        return false;
    LARGE_INTEGER start = {};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    std::unique_ptr<BYTE[]> piece(new (std::nothrow) BYTE[kReadPieceBytes]);
    if (!piece) return false;
    auto remaining = static_cast<unsigned long long>(size.QuadPart);
    while (remaining > 0) {
        const DWORD wanted = remaining < kReadPieceBytes ? static_cast<DWORD>(remaining) : kReadPieceBytes;
        DWORD read = 0;
        if (!::ReadFile(file, piece.get(), wanted, &read, nullptr) || read != wanted) return false;
        md5.Add(piece.get(), read);
        if (sha256 != nullptr) sha256->Add(piece.get(), read);
        remaining -= read;
    }
    return true;
}
}  // namespace

std::wstring Md5Hex(const BYTE* data, size_t length) { return DigestHex(BCRYPT_MD5_ALGORITHM, kMd5Length, data, length); }

std::wstring Sha256Hex(const BYTE* data, size_t length) {
    return DigestHex(BCRYPT_SHA256_ALGORITHM, kSha256Bytes, data, length);
}

bool CheckImageDigest(const BYTE* data, size_t length, const std::wstring& expectedMd5) {
    return Md5Matches(Md5Hex(data, length), expectedMd5);
}

bool VerifyImageFileAt(const std::wstring& path, const std::wstring& expectedMd5, const std::wstring& expectedSha256,
                       UniqueHandle* keepOpen) {
    // Others may read the image meanwhile but not change it under us.
    UniqueHandle file = OpenSharedForReading(path);
    if (!file || !VerifyOpenImage(file.Get(), expectedMd5, expectedSha256)) return false;
    if (keepOpen != nullptr) *keepOpen = std::move(file);
    return true;
}

bool VerifyOpenImage(HANDLE file, const std::wstring& expectedMd5, const std::wstring& expectedSha256) {
    CngDigest md5(BCRYPT_MD5_ALGORITHM, kMd5Length);
    CngDigest sha256(BCRYPT_SHA256_ALGORITHM, kSha256Bytes);
    const bool wantSha256 = !expectedSha256.empty();
    if (!HashOpenFile(file, md5, wantSha256 ? &sha256 : nullptr)) return false;
    if (!Md5Matches(md5.FinishHex(), expectedMd5)) return false;
    return !wantSha256 || Sha256Matches(sha256.FinishHex(), expectedSha256);
}

bool VerifyImageFileAt(const std::wstring& path, const std::wstring& expectedMd5, UniqueHandle* keepOpen) {
    return VerifyImageFileAt(path, expectedMd5, std::wstring(), keepOpen);
}
