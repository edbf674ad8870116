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

constexpr size_t kSha256Length = 32;
constexpr size_t kSha256TextLength = 2 * kSha256Length;
// Reading and hashing in pieces of this size was measured fastest for a full-size image; one read
// into a fresh 8 MiB buffer costs twice the hashing itself.
constexpr DWORD kReadPieceBytes = 256 * 1024;

std::wstring HexOf(const UCHAR* bytes, size_t length) {
    static const wchar_t kHexDigits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(kHexDigits[bytes[i] >> 4]);
        text.push_back(kHexDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// One CNG digest fed piece by piece; every failure makes the digest empty.
class Digest {
public:
    Digest(LPCWSTR algorithmName, size_t length) : m_length(length) {
        const Cng& cng = TheCng();
        m_ok = cng.Complete() && Succeeded(cng.openAlgorithm(m_algorithm.Put(), algorithmName, nullptr, 0)) &&
               // A null object buffer lets the system hold the hash state itself.
               Succeeded(cng.createHash(m_algorithm.Get(), m_hash.Put(), nullptr, 0, nullptr, 0, 0));
    }
    void Add(const BYTE* data, size_t length) {
        // Only a buffer beyond what one call takes is fed in parts.
        size_t offset = 0;
        while (m_ok && offset < length) {
            const size_t remaining = length - offset;
            const ULONG part = remaining > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(remaining);
            m_ok = Succeeded(TheCng().hashData(m_hash.Get(), const_cast<PUCHAR>(data + offset), part, 0));
            offset += part;
        }
    }
    std::wstring FinishHex() {
        UCHAR digest[kSha256Length] = {};
        if (!m_ok || m_length > sizeof(digest) ||
            !Succeeded(TheCng().finishHash(m_hash.Get(), digest, static_cast<ULONG>(m_length), 0)))
            return {};
        m_ok = false;
        return HexOf(digest, m_length);
    }

private:
    UniqueAlgorithm m_algorithm;
    UniqueHash m_hash;
    size_t m_length;
    bool m_ok = false;
};

std::wstring DigestHex(LPCWSTR algorithmName, size_t length, const BYTE* data, size_t size) {
    if (data == nullptr && size != 0) return {};
    Digest digest(algorithmName, length);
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
bool HashOpenFile(HANDLE file, Digest& md5, Digest* sha256) {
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
    return DigestHex(BCRYPT_SHA256_ALGORITHM, kSha256Length, data, length);
}

bool CheckImageDigest(const BYTE* data, size_t length, const std::wstring& expectedMd5) {
    return Md5Matches(Md5Hex(data, length), expectedMd5);
}

bool CheckImageDigest(const BYTE* data, size_t length) {
    if (g_pBiosSheet == nullptr) return false;
    return CheckImageDigest(data, length, g_pBiosSheet->m_romMd5);
}

bool VerifyImageFileAt(const std::wstring& path, const std::wstring& expectedMd5, const std::wstring& expectedSha256,
                       UniqueHandle* keepOpen) {
    // Others may read the image meanwhile but not change it under us.
    UniqueHandle file = OpenSharedForReading(path);
    if (!file) return false;
    Digest md5(BCRYPT_MD5_ALGORITHM, kMd5Length);
    Digest sha256(BCRYPT_SHA256_ALGORITHM, kSha256Length);
    const bool wantSha256 = !expectedSha256.empty();
    if (!HashOpenFile(file.Get(), md5, wantSha256 ? &sha256 : nullptr)) return false;
    if (!Md5Matches(md5.FinishHex(), expectedMd5)) return false;
    if (wantSha256 && !Sha256Matches(sha256.FinishHex(), expectedSha256)) return false;
    if (keepOpen != nullptr) *keepOpen = std::move(file);
    return true;
}

bool VerifyImageFileAt(const std::wstring& path, const std::wstring& expectedMd5, UniqueHandle* keepOpen) {
    return VerifyImageFileAt(path, expectedMd5, std::wstring(), keepOpen);
}

bool VerifyImageFile(UniqueHandle* keepOpen) {
    if (g_pBiosSheet == nullptr) return false;
    const std::wstring path = g_pBiosSheet->m_romPath;
    const std::wstring md5 = g_pBiosSheet->m_romMd5;
    const std::wstring sha256 = g_pBiosSheet->m_romSha256;
    return VerifyImageFileAt(path, md5, sha256, keepOpen);
}
