/*
 * Wraps Windows CNG for digests, P-256 signatures, random bytes, key derivation and AES-GCM, with
 * the functions of bcrypt.dll looked up at run time. The pointers sit in two tables, each filled
 * once on first use; TheCng and TheSecretCng return null unless their table is complete, and the
 * operations then report failure. Most operations open their own algorithm and key handles and
 * leave them to the Unique holders, so they share nothing but the tables. CngDigest instead keeps
 * its handles between calls and expects any number of Add calls followed by one Finish.
 */
#include "platform/Cng.h"

#include <climits>
#include <cwchar>

#include "platform/Holders.h"
#include "platform/SystemLibrary.h"

namespace {
using OpenAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using CreateHashFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashDataFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
using ImportKeyPairFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                          ULONG, ULONG);
using GenerateKeyPairFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE*, ULONG, ULONG);
using FinalizeKeyPairFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, ULONG);
using ExportKeyFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
using SignHashFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG*, ULONG);
using VerifySignatureFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using DestroyKeyFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);

// The caller names the type and nothing compares it with the export, so each signature above must
// match the real function exactly, calling convention included.
template <class Function>
Function Bcrypt(const char* name) {
    return SystemFunction<Function>(L"bcrypt.dll", name);
}

struct Cng {
    OpenAlgorithmFn openAlgorithm = Bcrypt<OpenAlgorithmFn>("BCryptOpenAlgorithmProvider");
    CloseAlgorithmFn closeAlgorithm = Bcrypt<CloseAlgorithmFn>("BCryptCloseAlgorithmProvider");
    CreateHashFn createHash = Bcrypt<CreateHashFn>("BCryptCreateHash");
    HashDataFn hashData = Bcrypt<HashDataFn>("BCryptHashData");
    FinishHashFn finishHash = Bcrypt<FinishHashFn>("BCryptFinishHash");
    DestroyHashFn destroyHash = Bcrypt<DestroyHashFn>("BCryptDestroyHash");
    ImportKeyPairFn importKeyPair = Bcrypt<ImportKeyPairFn>("BCryptImportKeyPair");
    GenerateKeyPairFn generateKeyPair = Bcrypt<GenerateKeyPairFn>("BCryptGenerateKeyPair");
    FinalizeKeyPairFn finalizeKeyPair = Bcrypt<FinalizeKeyPairFn>("BCryptFinalizeKeyPair");
    ExportKeyFn exportKey = Bcrypt<ExportKeyFn>("BCryptExportKey");
    SignHashFn signHash = Bcrypt<SignHashFn>("BCryptSignHash");
    VerifySignatureFn verifySignature = Bcrypt<VerifySignatureFn>("BCryptVerifySignature");
    DestroyKeyFn destroyKey = Bcrypt<DestroyKeyFn>("BCryptDestroyKey");

    // All or nothing: once this holds, the code can call through any pointer of the table without
    // testing it.
    bool Complete() const {
        return openAlgorithm && closeAlgorithm && createHash && hashData && finishHash && destroyHash &&
               importKeyPair && generateKeyPair && finalizeKeyPair && exportKey && signHash && verifySignature &&
               destroyKey;
    }
};

// The table is built by the first caller, and the language makes that step thread-safe. The
// outcome lasts for the life of the process: an incomplete table is not looked up again.
const Cng* TheCng() {
    static const Cng cng;
    return cng.Complete() ? &cng : nullptr;
}

struct AlgorithmTraits {
    static BCRYPT_ALG_HANDLE Invalid() noexcept { return nullptr; }
    static bool IsValid(BCRYPT_ALG_HANDLE h) noexcept { return h != nullptr; }
    // TheCng is used without a null test because a handle can only have come from a complete
    // table, and the table does not change afterwards. The same holds for KeyTraits.
    static void Close(BCRYPT_ALG_HANDLE h) noexcept { TheCng()->closeAlgorithm(h, 0); }
};
struct KeyTraits {
    static BCRYPT_KEY_HANDLE Invalid() noexcept { return nullptr; }
    static bool IsValid(BCRYPT_KEY_HANDLE h) noexcept { return h != nullptr; }
    static void Close(BCRYPT_KEY_HANDLE h) noexcept { TheCng()->destroyKey(h); }
};
using UniqueAlgorithm = UniqueResource<BCRYPT_ALG_HANDLE, AlgorithmTraits>;
using UniqueKey = UniqueResource<BCRYPT_KEY_HANDLE, KeyTraits>;

// NTSTATUS is signed: success and informational codes are zero or above, warnings and errors are
// negative.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// The caller must have found TheCng non-null before this.
bool OpenP256(UniqueAlgorithm& algorithm) {
    return Succeeded(TheCng()->openAlgorithm(algorithm.Put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0));
}

// The key blob CNG takes: its header, then the key's bytes (X, Y and for a private key d).
template <size_t KeyBytes>
struct KeyBlob {
    BCRYPT_ECCKEY_BLOB header;
    BYTE key[KeyBytes];
};

// Turns raw key bytes into a CNG key handle. The magic, the blob type and KeyBytes must agree: X
// and Y for a public key, X, Y and d for a private one. Like OpenP256, it needs a complete table.
template <size_t KeyBytes>
bool ImportP256(const BYTE (&key)[KeyBytes], ULONG magic, LPCWSTR blobType, UniqueKey& handle) {
    UniqueAlgorithm algorithm;
    if (!OpenP256(algorithm)) return false;
    KeyBlob<KeyBytes> blob = {};
    blob.header.dwMagic = magic;
    // cbKey is the length of one number, not of the whole key: with 32, CNG expects 64 bytes after
    // a public header and 96 after a private one.
    blob.header.cbKey = static_cast<ULONG>(kP256CoordinateBytes);
    for (size_t i = 0; i < KeyBytes; ++i) blob.key[i] = key[i];
    // The result is held in a variable so that the blob, which may contain a private key, is wiped
    // on failure as well as on success.
    const bool imported = Succeeded(TheCng()->importKeyPair(algorithm.Get(), nullptr, blobType, handle.Put(),
                                                            reinterpret_cast<PUCHAR>(&blob), sizeof(blob), 0));
    ::SecureZeroMemory(&blob, sizeof(blob));
    return imported;
}
}  // namespace

// A failure here is only remembered in m_ok; Add then does nothing and Finish returns false, so
// the caller can wait for Finish to learn of it.
CngDigest::CngDigest(LPCWSTR algorithmName, size_t length) noexcept : m_length(length) {
    const Cng* cng = TheCng();
    // A null object buffer lets the system hold the hash state itself.
    m_ok = cng != nullptr && Succeeded(cng->openAlgorithm(&m_algorithm, algorithmName, nullptr, 0)) &&
           Succeeded(cng->createHash(m_algorithm, &m_hash, nullptr, 0, nullptr, 0, 0));
}

// The hash goes before the algorithm it was created from. Either handle may be null when the
// constructor stopped early.
CngDigest::~CngDigest() {
    if (m_hash != nullptr) TheCng()->destroyHash(m_hash);
    if (m_algorithm != nullptr) TheCng()->closeAlgorithm(m_algorithm, 0);
}

// A null pointer is accepted with length 0 and adds nothing. With any other length it spoils the
// digest for good, so that Finish cannot return a hash of less than was meant.
void CngDigest::Add(const BYTE* data, size_t length) noexcept {
    if (data == nullptr && length != 0) m_ok = false;
    // Only a buffer beyond what one call takes is fed in parts.
    for (size_t offset = 0; m_ok && offset < length;) {
        const size_t remaining = length - offset;
        // With a 64-bit size_t, a buffer of 5368709120 bytes goes in as 4294967295 and then
        // 1073741825; a cast without the limit would cut the length short.
        const ULONG part = remaining > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(remaining);
        m_ok = Succeeded(TheCng()->hashData(m_hash, const_cast<PUCHAR>(data + offset), part, 0));
        offset += part;
    }
}

// The buffer must have room for the m_length bytes given to the constructor.
bool CngDigest::Finish(BYTE* digest) noexcept {
    const bool finished = m_ok && Succeeded(TheCng()->finishHash(m_hash, digest, static_cast<ULONG>(m_length), 0));
    // A finished CNG hash object takes no more data, so clearing m_ok makes a later Add do nothing
    // and a second Finish return false.
    m_ok = false;
    return finished;
}

// The 64 bytes are enough for SHA-512; a longer digest length is refused before Finish could write
// past the buffer. An empty string means failure.
std::wstring CngDigest::FinishHex() {
    BYTE digest[64] = {};
    return m_length <= sizeof(digest) && Finish(digest) ? HexText(digest, m_length) : std::wstring();
}

bool Sha256Digest(const BYTE* data, size_t length, BYTE (&digest)[kSha256Bytes]) noexcept {
    CngDigest hash(BCRYPT_SHA256_ALGORITHM, kSha256Bytes);
    hash.Add(data, length);
    return hash.Finish(digest);
}

// The signature is the raw pair r and s, 32 bytes each, as CNG takes it. A DER-encoded one has to
// be converted first.
bool VerifyP256(const BYTE (&publicKey)[kP256PublicKeyBytes], const BYTE (&digest)[kSha256Bytes],
                const BYTE* signature, size_t signatureLength) noexcept {
    if (TheCng() == nullptr || signature == nullptr || signatureLength != kP256SignatureBytes) return false;
    UniqueKey key;
    if (!ImportP256(publicKey, BCRYPT_ECDSA_PUBLIC_P256_MAGIC, BCRYPT_ECCPUBLIC_BLOB, key)) return false;
    // Compared with 0 instead of going through Succeeded, so that an informational status does not
    // pass for a valid signature.
    return TheCng()->verifySignature(key.Get(), nullptr, const_cast<PUCHAR>(digest), static_cast<ULONG>(kSha256Bytes),
                                     const_cast<PUCHAR>(signature), static_cast<ULONG>(signatureLength), 0) == 0;
}

// The caller's buffer is written only after the whole export has succeeded; on false it keeps what
// it held.
bool GenerateP256(BYTE (&privateKey)[kP256PrivateKeyBytes]) noexcept {
    const Cng* cng = TheCng();
    UniqueAlgorithm algorithm;
    if (cng == nullptr || !OpenP256(algorithm)) return false;
    UniqueKey key;
    // A generated key pair cannot be used or exported until it is finalized.
    if (!Succeeded(cng->generateKeyPair(algorithm.Get(), key.Put(), 256, 0)) ||
        !Succeeded(cng->finalizeKeyPair(key.Get(), 0)))
        return false;
    KeyBlob<kP256PrivateKeyBytes> blob = {};
    ULONG written = 0;
    // The exact size proves the layout before bytes are copied out of it: an 8-byte header and
    // three numbers of 32 bytes make 104.
    const bool exported = Succeeded(cng->exportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB,
                                                   reinterpret_cast<PUCHAR>(&blob), sizeof(blob), &written, 0)) &&
                          written == sizeof(blob) && blob.header.cbKey == kP256CoordinateBytes;
    if (exported) {
        for (size_t i = 0; i < kP256PrivateKeyBytes; ++i) privateKey[i] = blob.key[i];
    }
    ::SecureZeroMemory(&blob, sizeof(blob));
    return exported;
}

// Signs a digest, not the message, so the caller hashes first. The signature comes out in the raw
// form that VerifyP256 takes, and is meaningful only on true.
bool SignP256(const BYTE (&privateKey)[kP256PrivateKeyBytes], const BYTE (&digest)[kSha256Bytes],
              BYTE (&signature)[kP256SignatureBytes]) noexcept {
    if (TheCng() == nullptr) return false;
    UniqueKey key;
    if (!ImportP256(privateKey, BCRYPT_ECDSA_PRIVATE_P256_MAGIC, BCRYPT_ECCPRIVATE_BLOB, key)) return false;
    // The buffer's size is given outright: Wine 8 answers a size query for ECDSA with 32, not 64.
    ULONG written = 0;
    return Succeeded(TheCng()->signHash(key.Get(), nullptr, const_cast<PUCHAR>(digest),
                                        static_cast<ULONG>(kSha256Bytes), signature,
                                        static_cast<ULONG>(kP256SignatureBytes), &written, 0)) &&
           written == kP256SignatureBytes;
}

namespace {
using GenRandomFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
using DeriveKeyPbkdf2Fn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, PUCHAR, ULONG, ULONGLONG, PUCHAR, ULONG,
                                            ULONG);
using SetPropertyFn = NTSTATUS(WINAPI*)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG);
using GenerateSymmetricKeyFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG,
                                                 ULONG);
using CipherFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, PUCHAR, ULONG, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG*,
                                   ULONG);

// Only the publisher keeps a secret: looked up apart, so the wizard never depends on them.
struct SecretCng {
    GenRandomFn genRandom = Bcrypt<GenRandomFn>("BCryptGenRandom");
    DeriveKeyPbkdf2Fn deriveKeyPbkdf2 = Bcrypt<DeriveKeyPbkdf2Fn>("BCryptDeriveKeyPBKDF2");
    SetPropertyFn setProperty = Bcrypt<SetPropertyFn>("BCryptSetProperty");
    GenerateSymmetricKeyFn generateSymmetricKey = Bcrypt<GenerateSymmetricKeyFn>("BCryptGenerateSymmetricKey");
    CipherFn encrypt = Bcrypt<CipherFn>("BCryptEncrypt");
    CipherFn decrypt = Bcrypt<CipherFn>("BCryptDecrypt");

    bool Complete() const {
        return genRandom && deriveKeyPbkdf2 && setProperty && generateSymmetricKey && encrypt && decrypt;
    }
};

// Needs the first table too, because the functions below open and close their algorithms through
// it.
const SecretCng* TheSecretCng() {
    static const SecretCng cng;
    return TheCng() != nullptr && cng.Complete() ? &cng : nullptr;
}

// Both handles go back to the caller. The callers declare the algorithm before the key, so the key
// is destroyed first.
bool OpenGcmKey(const BYTE (&key)[kAes256KeyBytes], UniqueAlgorithm& algorithm, UniqueKey& handle) {
    const SecretCng* cng = TheSecretCng();
    if (cng == nullptr || !Succeeded(TheCng()->openAlgorithm(algorithm.Put(), BCRYPT_AES_ALGORITHM, nullptr, 0)))
        return false;
    const wchar_t* mode = BCRYPT_CHAIN_MODE_GCM;
    // The property's size is in bytes and includes the terminating null: 15 characters and the
    // null make 32 bytes.
    const ULONG modeBytes = static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t));
    // The mode is set before the key is made, because a new key takes its chaining mode from the
    // algorithm handle.
    return Succeeded(cng->setProperty(algorithm.Get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                                      modeBytes, 0)) &&
           Succeeded(cng->generateSymmetricKey(algorithm.Get(), handle.Put(), nullptr, 0, const_cast<PUCHAR>(key),
                                               static_cast<ULONG>(kAes256KeyBytes), 0));
}

// The structure only points at the nonce and the tag, so both must outlive the cipher call.
// Encryption writes through the tag pointer; decryption reads the expected tag from it.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(const BYTE (&nonce)[kGcmNonceBytes], BYTE* tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = const_cast<PUCHAR>(nonce);
    info.cbNonce = static_cast<ULONG>(kGcmNonceBytes);
    info.pbTag = tag;
    info.cbTag = static_cast<ULONG>(kGcmTagBytes);
    return info;
}
}  // namespace

bool RandomBytes(BYTE* data, size_t length) noexcept {
    const SecretCng* cng = TheSecretCng();
    // A null algorithm handle is allowed only together with the system-preferred flag. A length
    // beyond ULONG_MAX is refused, not split.
    return cng != nullptr && length <= ULONG_MAX &&
           Succeeded(cng->genRandom(nullptr, data, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// The same passphrase, salt and iteration count give the same key, so whoever needs the key again
// must keep the last two. The passphrase is taken as its bytes, without a terminator.
bool DerivePbkdf2Sha256(const std::string& passphrase, const BYTE* salt, size_t saltLength,
                        unsigned long long iterations, BYTE (&key)[kAes256KeyBytes]) noexcept {
    const SecretCng* cng = TheSecretCng();
    UniqueAlgorithm hmac;
    // PBKDF2 runs on HMAC, so the SHA-256 algorithm has to be opened with the HMAC flag.
    if (cng == nullptr || passphrase.size() > ULONG_MAX || saltLength > ULONG_MAX ||
        !Succeeded(TheCng()->openAlgorithm(hmac.Put(), BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    return Succeeded(cng->deriveKeyPbkdf2(hmac.Get(), reinterpret_cast<PUCHAR>(const_cast<char*>(passphrase.data())),
                                          static_cast<ULONG>(passphrase.size()), const_cast<PUCHAR>(salt),
                                          static_cast<ULONG>(saltLength), iterations, key,
                                          static_cast<ULONG>(kAes256KeyBytes), 0));
}

// GCM does not pad: sealed needs exactly length bytes, and the tag is returned apart from it. A
// nonce must not be used twice with the same key, and choosing it is left to the caller.
bool SealAesGcm(const BYTE (&key)[kAes256KeyBytes], const BYTE (&nonce)[kGcmNonceBytes], const BYTE* plain,
                size_t length, BYTE* sealed, BYTE (&tag)[kGcmTagBytes]) noexcept {
    UniqueAlgorithm algorithm;
    UniqueKey handle;
    if (length > ULONG_MAX || !OpenGcmKey(key, algorithm, handle)) return false;
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, tag);
    ULONG written = 0;
    return Succeeded(TheSecretCng()->encrypt(handle.Get(), const_cast<PUCHAR>(plain), static_cast<ULONG>(length), &info,
                                             nullptr, 0, sealed, static_cast<ULONG>(length), &written, 0)) &&
           written == length;
}

// True means that the tag matched, so neither the sealed bytes nor the tag were altered and the
// key and nonce were the right ones.
bool OpenAesGcm(const BYTE (&key)[kAes256KeyBytes], const BYTE (&nonce)[kGcmNonceBytes], const BYTE* sealed,
                size_t length, const BYTE (&tag)[kGcmTagBytes], BYTE* plain) noexcept {
    UniqueAlgorithm algorithm;
    UniqueKey handle;
    if (length > ULONG_MAX || !OpenGcmKey(key, algorithm, handle)) return false;
    // The structure takes a writable tag pointer, so decryption gets a copy and the caller's tag
    // stays const.
    BYTE expected[kGcmTagBytes];
    for (size_t i = 0; i < kGcmTagBytes; ++i) expected[i] = tag[i];
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, expected);
    ULONG written = 0;
    const bool opened = Succeeded(TheSecretCng()->decrypt(handle.Get(), const_cast<PUCHAR>(sealed),
                                                          static_cast<ULONG>(length), &info, nullptr, 0, plain,
                                                          static_cast<ULONG>(length), &written, 0)) &&
                        written == length;
    // Decryption may have written output before the tag was found wrong; wiping it keeps
    // unauthenticated bytes from the caller. The earlier return needs no wipe, as nothing has been
    // decrypted by then.
    if (!opened) ::SecureZeroMemory(plain, length);
    return opened;
}

std::wstring HexText(const BYTE* data, size_t length) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        // High half first: 0xA7 becomes "a7".
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

// Reads digits of either case, so it takes back what HexText writes. The text must have exactly
// two digits for each byte, with no prefix or spaces.
bool ParseHex(const std::wstring& text, BYTE* data, size_t length) noexcept {
    if (text.size() != 2 * length) return false;
    auto value = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < length; ++i) {
        const int high = value(text[2 * i]);
        const int low = value(text[2 * i + 1]);
        // Bytes before a bad digit are already stored when this returns, so data is to be used
        // only on true.
        if (high < 0 || low < 0) return false;
        // "3f" gives 3 and 15, and 3 << 4 | 15 is 63.
        data[i] = static_cast<BYTE>(high << 4 | low);
    }
    return true;
}
