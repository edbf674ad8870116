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
// Held open without sharing deletion, a folder can be neither renamed nor replaced while its
// entries go by path, so a path below it leads where it led when it was looked at. Empty for a
// link or anything but a folder.
UniqueHandle HoldRealFolder(const std::wstring& path) {
    UniqueHandle folder(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!folder || !::GetFileInformationByHandle(folder.Get(), &info) || IsLink(info.dwFileAttributes) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return UniqueHandle();
    return folder;
}
}  // namespace

int DeleteTree(const std::wstring& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && IsLink(attributes)) return RemoveLink(folder, attributes) ? 0 : 1;
    if (const UniqueHandle held = HoldRealFolder(folder)) {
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
