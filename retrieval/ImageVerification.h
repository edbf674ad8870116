#pragma once
// The check that a downloaded firmware image is the one the manifest named: its MD5 digest against
// the manifest's text, with the image read whole from disk.
#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/Holders.h"

// Largest image accepted, inclusive: the flash part holds 8 MiB.
constexpr unsigned long long kMaxImageSize = 8388608;

// MD5 of the bytes as 32 lower-case hexadecimal digits; empty when the system cannot compute it.
std::wstring Md5Hex(const BYTE* data, size_t length);

// Whether the bytes' digest equals the expected text. A text shorter than 32 characters counts as
// having lost its leading zeros; letters compare without regard to case; nothing else is forgiven.
bool CheckImageDigest(const BYTE* data, size_t length, const std::wstring& expectedMd5);
// The same against the sheet's m_romMd5.
bool CheckImageDigest(const BYTE* data, size_t length);

// Whether the file exists, may be read while nobody writes it, is no larger than the limit and
// has the expected digest. On success the file stays open in keepOpen when given, so that nobody
// can write, rename or delete the verified image while the holder lives.
[[nodiscard]] bool VerifyImageFileAt(const std::wstring& path, const std::wstring& expectedMd5,
                                     UniqueHandle* keepOpen = nullptr);
// The same for the sheet's m_romPath and m_romMd5.
[[nodiscard]] bool VerifyImageFile(UniqueHandle* keepOpen = nullptr);
