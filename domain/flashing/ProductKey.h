#pragma once
// The Windows product key that the firmware holds in its ACPI MSDM table: finding the table's
// bytes in the activation tool's output, the key's shape, and the key file between backup and
// injection.
#include <windows.h>

#include <cstddef>
#include <string>

constexpr size_t kKeyBufferBytes = 96;
constexpr size_t kProductKeyLength = 29;

// The table's bytes from the activation tool's text, at most kKeyBufferBytes; 0 when the tool
// reported no key, the dump is missing or short, or it does not end in a product key.
size_t ExtractMsdmBytes(BYTE (&buffer)[kKeyBufferBytes], const std::string& text);

// Whether the last kProductKeyLength bytes read XXXXX-XXXXX-XXXXX-XXXXX-XXXXX (ASCII letters and
// digits); false for a shorter sequence.
bool HasProductKeyTail(const BYTE* bytes, size_t length);

// Replaces the key file with exactly these bytes. An earlier file stays as it was unless the new
// one was written whole; the file is readable only by Administrators and SYSTEM.
[[nodiscard]] bool WriteKeyFile(const std::wstring& path, const BYTE* bytes, size_t length) noexcept;

// The key file's bytes when it can be handed to the injection: kProductKeyLength to
// kKeyBufferBytes bytes ending in a product key. Anything else gives false and no bytes.
[[nodiscard]] bool ReadCheckedKeyFile(const std::wstring& path, std::string& bytes) noexcept;

// Overwrites the key file's bytes with zeros, then deletes it; true when it is gone (or was never there).
bool WipeKeyFile(const std::wstring& path) noexcept;

// Whether two tables hold the same product key (their last kProductKeyLength bytes).
bool SameProductKey(const BYTE* a, size_t aLength, const BYTE* b, size_t bLength);
