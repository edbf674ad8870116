/*
 * Loads a file into one memory block, refusing it by size before allocating; the path overload
 * opens the file and passes its handle to the other.
 */
#include "platform/FileBytes.h"

#include <new>

UniqueHandle OpenSharedForReading(const std::wstring& path) noexcept {
    return UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool ReadWholeFile(HANDLE file, size_t maxBytes, FileBytes& bytes) noexcept {
    // Emptied first, so a failed read leaves no earlier content behind.
    bytes = FileBytes();
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > maxBytes)
        return false;
    const auto count = static_cast<size_t>(size.QuadPart);
    // ReadFile takes its length as a DWORD, so a larger size would be cut off.
    if (count > MAXDWORD) return false;
    LARGE_INTEGER start = {};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    // An empty file still gets one byte, so data is non-null after success.
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[count > 0 ? count : 1]);
    if (!data) return false;
    DWORD read = 0;
    if (count > 0 && (!::ReadFile(file, data.get(), static_cast<DWORD>(count), &read, nullptr) || read != count))
        return false;
    bytes.data = std::move(data);
    bytes.size = count;
    return true;
}

bool ReadWholeFile(const std::wstring& path, size_t maxBytes, FileBytes& bytes) noexcept {
    const UniqueHandle file = OpenSharedForReading(path);
    return file && ReadWholeFile(file.Get(), maxBytes, bytes);
}
