#include "completion/DeleteTree.h"

#include <windows.h>

#include "platform/Holders.h"

namespace {
bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

void ClearReadOnly(const std::wstring& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// The link itself goes; its target is left as it is.
bool RemoveLink(const std::wstring& path, DWORD attributes) {
    ClearReadOnly(path, attributes);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Windows removes a folder link as a folder; Wine shows a Unix link to a folder that way
        // but removes it as a file.
        return ::RemoveDirectoryW(path.c_str()) != FALSE || ::DeleteFileW(path.c_str()) != FALSE;
    }
    return ::DeleteFileW(path.c_str()) != FALSE;
}
}  // namespace

int DeleteTree(const std::wstring& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && IsLink(attributes)) return RemoveLink(folder, attributes) ? 0 : 1;
    {
        WIN32_FIND_DATAW entry = {};
        UniqueFind search(::FindFirstFileW((folder + L"\\*.*").c_str(), &entry));
        for (bool more = search.IsValid(); more; more = ::FindNextFileW(search.Get(), &entry) != FALSE) {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (IsLink(entry.dwFileAttributes)) {
                RemoveLink(path, entry.dwFileAttributes);
            } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteTree(path);
            } else {
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(path.c_str());
            }
        }
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) ClearReadOnly(folder, attributes);
    return ::RemoveDirectoryW(folder.c_str()) ? 0 : 1;
}
