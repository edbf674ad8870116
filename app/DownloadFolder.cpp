#include "app/DownloadFolder.h"

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include "app/ProgramFolder.h"
#include "app/RunLog.h"
#include "completion/DeleteTree.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/Holders.h"

namespace {
// Without a trailing backslash (a drive root keeps its own).
std::wstring Trimmed(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

// Folder names compare as Windows compares them: without regard to case.
std::wstring Folded(const std::wstring& path) {
    std::wstring folded = Trimmed(path);
    if (!folded.empty()) ::CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
    return folded;
}

bool IsSameOrAncestor(const std::wstring& candidate, const std::wstring& folder) {
    if (folder.empty()) return false;
    const std::wstring a = Folded(candidate);
    const std::wstring b = Folded(folder);
    if (a == b) return true;
    const std::wstring prefix = a.back() == L'\\' ? a : a + L'\\';
    return b.compare(0, prefix.size(), prefix) == 0;
}

bool IsWellFormedDeepLocalPath(const std::wstring& path) {
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
    if (!((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))) return false;
    int depth = 0;
    size_t start = 3;
    const std::wstring trimmed = Trimmed(path);
    while (start < trimmed.size()) {
        size_t end = trimmed.find(L'\\', start);
        if (end == std::wstring::npos) end = trimmed.size();
        const std::wstring part = trimmed.substr(start, end - start);
        if (part.empty() || part == L"." || part == L"..") return false;
        for (wchar_t c : part)
            if (c < 0x20 || wcschr(L"/:*?\"<>|", c) != nullptr) return false;
        // "name." and "name " name the same folder as "name" to Windows.
        if (part.back() == L'.' || part.back() == L' ') return false;
        ++depth;
        start = end + 1;
    }
    return depth >= 2;
}

std::wstring KnownFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return path;
}

// A real folder, not a link, that nobody but SYSTEM and Administrators can change.
bool IsAdminOnlyFolder(const std::wstring& path) noexcept {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    // What is asked about is what stands at the path, never what a link there leads to.
    UniqueHandle folder(::CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!folder || !::GetFileInformationByHandle(folder.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    UniqueLocal descriptor;
    if (::GetSecurityInfo(folder.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, nullptr, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put())) !=
        ERROR_SUCCESS)
        return false;
    return IsAdminOnlyDescriptor(descriptor.Get());
}
}  // namespace

ProtectedFolders CurrentProtectedFolders() {
    ProtectedFolders result;
    wchar_t path[MAX_PATH] = {};
    const UINT windowsLength = ::GetWindowsDirectoryW(path, MAX_PATH);
    const std::wstring windows = windowsLength > 0 && windowsLength < MAX_PATH ? std::wstring(path) : std::wstring();
    const UINT systemLength = ::GetSystemDirectoryW(path, MAX_PATH);
    const std::wstring system = systemLength > 0 && systemLength < MAX_PATH ? std::wstring(path) : std::wstring();
    for (const std::wstring& tree : {windows, system, KnownFolder(CSIDL_PROGRAM_FILES), KnownFolder(CSIDL_PROGRAM_FILESX86)})
        if (!tree.empty()) result.trees.push_back(tree);
    result.folders = result.trees;
    for (int csidl : {CSIDL_PROFILE, CSIDL_COMMON_APPDATA, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_COMMON_DOCUMENTS}) {
        const std::wstring folder = KnownFolder(csidl);
        if (!folder.empty()) result.folders.push_back(folder);
    }
    // The run log outlives every run: the download folder's clean-up must never reach it.
    const std::wstring log = RunLogFolder();
    if (!log.empty()) result.folders.push_back(log);
    result.programFolder = ProgramFolder();
    return result;
}

bool IsSafeDownloadFolder(const std::wstring& path, const ProtectedFolders& protectedFolders) {
    if (!IsWellFormedDeepLocalPath(path)) return false;
    for (const std::wstring& folder : protectedFolders.folders)
        if (IsSameOrAncestor(path, folder)) return false;
    for (const std::wstring& tree : protectedFolders.trees)
        if (IsSameOrAncestor(tree, path)) return false;
    return protectedFolders.programFolder.empty() || !IsSameOrAncestor(path, protectedFolders.programFolder);
}

bool PrepareDownloadFolder(const std::wstring& path) noexcept {
    if (path.empty()) return false;
    UniqueLocal descriptor;
    if (!BuildAdminOnlyDescriptor(AdminOnlyFor::Folder, descriptor)) return false;
    SECURITY_ATTRIBUTES security = {sizeof(security), descriptor.Get(), FALSE};
    if (::CreateDirectoryW(path.c_str(), &security)) return true;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    // Ours from an earlier step or run: what is in it is overwritten by the transfers.
    if (IsAdminOnlyFolder(path)) return true;
    // Whatever a user may have put there goes before the program writes a byte. Something put in
    // its place meanwhile makes the creation, and so the preparation, fail.
    if (DeleteTree(path) != 0) return false;
    return ::CreateDirectoryW(path.c_str(), &security) != FALSE;
}
