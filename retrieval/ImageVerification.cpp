#include "retrieval/ImageVerification.h"

#include <bcrypt.h>

#include <climits>
#include <memory>
#include <new>

#include "app/BiosSheet.h"
#include "platform/FileBytes.h"
#include "platform/Holders.h"
#include "platform/SystemLibrary.h"
#include "strings/AsciiCase.h"

namespace {
constexpr size_t kMd5Length = 16;
constexpr size_t kMd5TextLength = 2 * kMd5Length;

// CNG from the system folder only (not a known DLL; see platform/SystemLibrary.h).
using OpenAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using CreateHashFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashDataFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);

struct Cng {
    OpenAlgorithmFn openAlgorithm = SystemFunction<OpenAlgorithmFn>(L"bcrypt.dll", "BCryptOpenAlgorithmProvider");
    CloseAlgorithmFn closeAlgorithm = SystemFunction<CloseAlgorithmFn>(L"bcrypt.dll", "BCryptCloseAlgorithmProvider");
    CreateHashFn createHash = SystemFunction<CreateHashFn>(L"bcrypt.dll", "BCryptCreateHash");
    HashDataFn hashData = SystemFunction<HashDataFn>(L"bcrypt.dll", "BCryptHashData");
    FinishHashFn finishHash = SystemFunction<FinishHashFn>(L"bcrypt.dll", "BCryptFinishHash");
    DestroyHashFn destroyHash = SystemFunction<DestroyHashFn>(L"bcrypt.dll", "BCryptDestroyHash");

    bool Complete() const {
        return openAlgorithm && closeAlgorithm && createHash && hashData && finishHash && destroyHash;
    }
};

const Cng& TheCng() {
    static const Cng cng;
    return cng;
}

struct AlgorithmTraits {
    static BCRYPT_ALG_HANDLE Invalid() noexcept { return nullptr; }
    static bool IsValid(BCRYPT_ALG_HANDLE h) noexcept { return h != nullptr; }
    static void Close(BCRYPT_ALG_HANDLE h) noexcept { TheCng().closeAlgorithm(h, 0); }
};
struct HashTraits {
    static BCRYPT_HASH_HANDLE Invalid() noexcept { return nullptr; }
    static bool IsValid(BCRYPT_HASH_HANDLE h) noexcept { return h != nullptr; }
    static void Close(BCRYPT_HASH_HANDLE h) noexcept { TheCng().destroyHash(h); }
};
using UniqueAlgorithm = UniqueResource<BCRYPT_ALG_HANDLE, AlgorithmTraits>;
using UniqueHash = UniqueResource<BCRYPT_HASH_HANDLE, HashTraits>;

bool Succeeded(NTSTATUS status) { return status >= 0; }
}  // namespace

std::wstring Md5Hex(const BYTE* data, size_t length) {
    if (data == nullptr && length != 0) return {};
    const Cng& cng = TheCng();
    if (!cng.Complete()) return {};
    UniqueAlgorithm algorithm;
    if (!Succeeded(cng.openAlgorithm(algorithm.Put(), BCRYPT_MD5_ALGORITHM, nullptr, 0))) return {};
    // A null object buffer lets the system hold the hash state itself.
    UniqueHash hash;
    if (!Succeeded(cng.createHash(algorithm.Get(), hash.Put(), nullptr, 0, nullptr, 0, 0))) return {};
    // One update for any image; only a buffer beyond what one call takes is fed in parts.
    size_t offset = 0;
    while (offset < length) {
        const size_t remaining = length - offset;
        const ULONG part = remaining > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(remaining);
        if (!Succeeded(cng.hashData(hash.Get(), const_cast<PUCHAR>(data + offset), part, 0))) return {};
        offset += part;
    }
    UCHAR digest[kMd5Length] = {};
    if (!Succeeded(cng.finishHash(hash.Get(), digest, static_cast<ULONG>(kMd5Length), 0))) return {};

    static const wchar_t kHexDigits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(kMd5TextLength);
    for (UCHAR byte : digest) {
        text.push_back(kHexDigits[byte >> 4]);
        text.push_back(kHexDigits[byte & 0x0F]);
    }
    return text;
}

bool CheckImageDigest(const BYTE* data, size_t length, const std::wstring& expectedMd5) {
    const std::wstring actual = Md5Hex(data, length);
    // A digest that could not be computed must never pass, whatever the manifest says.
    if (actual.size() != kMd5TextLength) return false;
    std::wstring expected = expectedMd5;
    if (expected.size() < kMd5TextLength) expected.insert(0, kMd5TextLength - expected.size(), L'0');
    return EqualsIgnoringAsciiCase(expected, actual);
}

bool CheckImageDigest(const BYTE* data, size_t length) {
    if (g_pBiosSheet == nullptr) return false;
    return CheckImageDigest(data, length, g_pBiosSheet->m_romMd5);
}

bool VerifyImageFileAt(const std::wstring& path, const std::wstring& expectedMd5, UniqueHandle* keepOpen) {
    // Others may read the image meanwhile but not change it under us.
    UniqueHandle file = OpenSharedForReading(path);
    if (!file) return false;
    FileBytes image;
    if (!ReadWholeFile(file.Get(), kMaxImageSize, image)) return false;
    if (!CheckImageDigest(image.data.get(), image.size, expectedMd5)) return false;
    if (keepOpen != nullptr) *keepOpen = std::move(file);
    return true;
}

bool VerifyImageFile(UniqueHandle* keepOpen) {
    if (g_pBiosSheet == nullptr) return false;
    const std::wstring path = g_pBiosSheet->m_romPath;
    const std::wstring expected = g_pBiosSheet->m_romMd5;
    return VerifyImageFileAt(path, expected, keepOpen);
}
