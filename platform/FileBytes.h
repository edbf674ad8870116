#pragma once
// A file read whole, with its size checked before a byte is read.
#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/Holders.h"

struct FileBytes {
    std::unique_ptr<BYTE[]> data;
    size_t size = 0;
};

// Opens for reading; others may read the file meanwhile but not write, rename or delete it.
[[nodiscard]] UniqueHandle OpenSharedForReading(const std::wstring& path) noexcept;

// Reads an open file from its start; false when it is larger than maxBytes (nothing is read then),
// when memory is short or when fewer bytes arrive than its size.
[[nodiscard]] bool ReadWholeFile(HANDLE file, size_t maxBytes, FileBytes& bytes) noexcept;
[[nodiscard]] bool ReadWholeFile(const std::wstring& path, size_t maxBytes, FileBytes& bytes) noexcept;
