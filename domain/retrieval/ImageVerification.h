#pragma once
// The check that a downloaded firmware image is the one the manifest named: its MD5 digest (and its
// SHA-256 digest when the manifest gives one) against the manifest's text, read from disk in pieces.
#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/Holders.h"

// Largest image accepted, inclusive: the flash part holds 8 MiB.
constexpr unsigned long long kMaxImageSize = 8388608;

// MD5 of the bytes as 32 lower-case hexadecimal digits; empty when the system cannot compute it.
std::wstring Md5Hex(const BYTE* data, size_t length);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits; empty when the system cannot compute it.
std::wstring Sha256Hex(const BYTE* data, size_t length);

// Whether the bytes' digest equals the expected text. A text shorter than 32 characters counts as
// having lost its leading zeros; letters compare without regard to case; nothing else is forgiven.
bool CheckImageDigest(const BYTE* data, size_t length, const std::wstring& expectedMd5);

// Whether the file exists, may be read while nobody writes it, is no larger than the limit (a larger
// one is not read at all) and has the expected digests: the MD5 as CheckImageDigest compares it,
// and, when expectedSha256 is not empty, the SHA-256 too, exactly but for the case of its letters.
// On success the file stays open in keepOpen when given, so that nobody can write, rename or delete
// the verified image while the holder lives.
[[nodiscard]] bool VerifyImageFileAt(const std::wstring& path, const std::wstring& expectedMd5,
                                     const std::wstring& expectedSha256, UniqueHandle* keepOpen = nullptr);
// The same check on a file already open for reading (and that others can no longer write).
[[nodiscard]] bool VerifyOpenImage(HANDLE file, const std::wstring& expectedMd5, const std::wstring& expectedSha256);
// The same without a SHA-256 digest.
[[nodiscard]] bool VerifyImageFileAt(const std::wstring& path, const std::wstring& expectedMd5,
                                     UniqueHandle* keepOpen = nullptr);
