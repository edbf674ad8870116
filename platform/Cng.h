#pragma once
// CNG (bcrypt.dll) from the system folder only, for SHA-256 and ECDSA P-256: the manifest's
// signature is checked by the wizard and made by the publisher tool with the same calls.
#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <string>

constexpr size_t kSha256Bytes = 32;
constexpr size_t kP256CoordinateBytes = 32;
// X then Y, as the wizard is built with it.
constexpr size_t kP256PublicKeyBytes = 2 * kP256CoordinateBytes;
// X, Y, then the private scalar d.
constexpr size_t kP256PrivateKeyBytes = 3 * kP256CoordinateBytes;
// r then s.
constexpr size_t kP256SignatureBytes = 2 * kP256CoordinateBytes;

// A digest (BCRYPT_MD5_ALGORITHM, BCRYPT_SHA256_ALGORITHM...) of `length` bytes, fed piece by
// piece; after any failure it has no value.
class CngDigest {
public:
    CngDigest(LPCWSTR algorithmName, size_t length) noexcept;
    ~CngDigest();
    CngDigest(const CngDigest&) = delete;
    CngDigest& operator=(const CngDigest&) = delete;

    void Add(const BYTE* data, size_t length) noexcept;
    // The digest into `digest` (room for `length` bytes), once; false after a failure.
    [[nodiscard]] bool Finish(BYTE* digest) noexcept;
    // The same as lower-case hexadecimal digits; empty after a failure.
    std::wstring FinishHex();

private:
    BCRYPT_ALG_HANDLE m_algorithm = nullptr;
    BCRYPT_HASH_HANDLE m_hash = nullptr;
    size_t m_length;
    bool m_ok = false;
};

// SHA-256 of the bytes; false when the system cannot compute it.
[[nodiscard]] bool Sha256Digest(const BYTE* data, size_t length, BYTE (&digest)[kSha256Bytes]) noexcept;

// Whether the signature (r then s) over the digest verifies with the public key (X then Y).
[[nodiscard]] bool VerifyP256(const BYTE (&publicKey)[kP256PublicKeyBytes], const BYTE (&digest)[kSha256Bytes],
                              const BYTE* signature, size_t signatureLength) noexcept;

// A new key pair from the system's random source.
[[nodiscard]] bool GenerateP256(BYTE (&privateKey)[kP256PrivateKeyBytes]) noexcept;
// Signs the digest; false for a key the system does not take.
[[nodiscard]] bool SignP256(const BYTE (&privateKey)[kP256PrivateKeyBytes], const BYTE (&digest)[kSha256Bytes],
                            BYTE (&signature)[kP256SignatureBytes]) noexcept;

// Bytes as lower-case hexadecimal digits, and back (either case; false for anything else or
// another length).
std::wstring HexText(const BYTE* data, size_t length);
[[nodiscard]] bool ParseHex(const std::wstring& text, BYTE* data, size_t length) noexcept;

// The private key kept under a passphrase: PBKDF2 with HMAC-SHA-256 makes an AES-256 key, and
// AES-256-GCM seals the bytes with a tag that shows any change or a wrong passphrase.
constexpr size_t kAes256KeyBytes = 32;
constexpr size_t kGcmNonceBytes = 12;
constexpr size_t kGcmTagBytes = 16;

// Bytes from the system's random source.
[[nodiscard]] bool RandomBytes(BYTE* data, size_t length) noexcept;
[[nodiscard]] bool DerivePbkdf2Sha256(const std::string& passphrase, const BYTE* salt, size_t saltLength,
                                      unsigned long long iterations, BYTE (&key)[kAes256KeyBytes]) noexcept;
// `sealed` and `plain` have room for `length` bytes.
[[nodiscard]] bool SealAesGcm(const BYTE (&key)[kAes256KeyBytes], const BYTE (&nonce)[kGcmNonceBytes],
                              const BYTE* plain, size_t length, BYTE* sealed, BYTE (&tag)[kGcmTagBytes]) noexcept;
// False when the tag does not match: another key (a wrong passphrase) or changed bytes.
[[nodiscard]] bool OpenAesGcm(const BYTE (&key)[kAes256KeyBytes], const BYTE (&nonce)[kGcmNonceBytes],
                              const BYTE* sealed, size_t length, const BYTE (&tag)[kGcmTagBytes], BYTE* plain) noexcept;
