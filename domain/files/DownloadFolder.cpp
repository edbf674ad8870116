#include "domain/files/DownloadFolder.h"

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <vector>

#include "domain/files/DeleteTree.h"
#include "domain/files/ProgramFolder.h"
#include "domain/files/RunLog.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/FailedCall.h"
#include "platform/Holders.h"
#include "platform/RelativeFile.h"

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

// Whether the held folder's owner and access list let nobody but SYSTEM and Administrators change it.
bool IsAdminOnlyHeld(HANDLE held) noexcept {
    UniqueLocal descriptor;
    if (::GetSecurityInfo(held, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          nullptr, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put())) != ERROR_SUCCESS)
        return false;
    return IsAdminOnlyDescriptor(descriptor.Get());
}

// What stands at a name in a held folder, held without following a link. A folder's owner may
// deny us reading its access list; deleting it, which its parent grants us, is still had then.
struct HeldEntry {
    FolderEntry listed;
    HeldInfo info;
    UniqueHandle handle;
    bool ours = false;
};

bool HoldEntry(HANDLE parent, const std::wstring& name, ACCESS_MASK access, HeldEntry& entry) noexcept {
    if (!FindInFolder(parent, name, entry.listed)) return false;
    entry.handle = OpenInFolder(parent, name, access | READ_CONTROL | FILE_READ_ATTRIBUTES);
    const bool canReadSecurity = entry.handle.IsValid();
    if (!canReadSecurity && ::GetLastError() == ERROR_ACCESS_DENIED)
        entry.handle = OpenInFolder(parent, name, access | FILE_READ_ATTRIBUTES);
    if (!entry.handle || !ReadHeld(entry.handle.Get(), entry.info)) return false;
    entry.ours = canReadSecurity && IsHeldRealFolder(entry.listed, entry.info) && IsAdminOnlyHeld(entry.handle.Get());
    return true;
}

// Moves what is held aside within its folder, to a fresh name, in one step: nothing in it is
// entered, and the user who made it keeps it whole.
bool MoveAside(const HeldEntry& entry, HANDLE parent, const std::wstring& name) noexcept {
    // Only what the handle itself is can be moved through it. Wine 8 opens a Unix link as its
    // target even when asked for the link, and a rename through that handle moves the target: a
    // link to a folder shows in the listing, one to a file only in the name the handle holds.
    const bool plainFile = IsHeldPlainFile(entry.listed, entry.info) && IsHeldAtName(parent, name, entry.handle.Get());
    if (!IsHeldRealFolder(entry.listed, entry.info) && !IsHeldLink(entry.listed, entry.info) && !plainFile) return false;
    LARGE_INTEGER counter = {};
    ::QueryPerformanceCounter(&counter);
    for (unsigned attempt = 0; attempt < 8; ++attempt) {
        wchar_t suffix[32] = {};
        ::swprintf(suffix, 32, L".old-%08llx", static_cast<unsigned long long>(counter.QuadPart + attempt) & 0xffffffffULL);
        if (RenameHeld(entry.handle.Get(), parent, name + suffix)) return true;
        if (::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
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

namespace {
// The owner of the Windows folder: who can change the system itself.
bool WindowsFolderOwner(std::vector<BYTE>& sid) {
    wchar_t path[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    UniqueHandle folder(::CreateFileW(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    UniqueLocal descriptor;
    PSID owner = nullptr;
    if (!folder || ::GetSecurityInfo(folder.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                     nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put())) != ERROR_SUCCESS ||
        owner == nullptr || !::IsValidSid(owner))
        return false;
    const BYTE* bytes = static_cast<const BYTE*>(owner);
    sid.assign(bytes, bytes + ::GetLengthSid(owner));
    return true;
}

// Whether the folder at `path` is a real one (no link, nothing else) that only the trusted can move.
bool IsSafeAncestor(const std::wstring& path, PSID systemOwner) {
    UniqueHandle folder(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // Wine opens a Unix link as its target whatever is asked: only the name's own look tells the link.
    HeldInfo info;
    const DWORD looked = ::GetFileAttributesW(path.c_str());
    if (!folder || !ReadHeld(folder.Get(), info) || looked == INVALID_FILE_ATTRIBUTES ||
        ((info.attributes | looked) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    UniqueLocal descriptor;
    return ::GetSecurityInfo(folder.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                             nullptr, nullptr, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put())) ==
               ERROR_SUCCESS &&
           IsSafeAncestorDescriptor(descriptor.Get(), systemOwner);
}
}  // namespace

bool IsSafeAncestorDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID systemOwner) noexcept {
    return OnlyTrustedCanChange(descriptor, systemOwner, kAncestorMovingRights);
}

std::wstring FirstAncestorOthersCanMove(const std::wstring& path) {
    std::vector<BYTE> owner;
    const PSID systemOwner = WindowsFolderOwner(owner) ? static_cast<PSID>(owner.data()) : nullptr;
    const std::wstring trimmed = Trimmed(path);
    // "C:\" first, then each folder below it down to the parent.
    for (size_t end = trimmed.find(L'\\'); end != std::wstring::npos; end = trimmed.find(L'\\', end + 1)) {
        const std::wstring ancestor = trimmed.substr(0, end == 2 ? 3 : end);
        if (!IsSafeAncestor(ancestor, systemOwner)) return ancestor;
    }
    return {};
}

bool OnlyTrustedCanWriteIn(HANDLE folder) noexcept {
    constexpr ACCESS_MASK kPlantingRights = kAncestorMovingRights | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                            FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE;
    std::vector<BYTE> owner;
    const PSID systemOwner = WindowsFolderOwner(owner) ? static_cast<PSID>(owner.data()) : nullptr;
    UniqueLocal descriptor;
    return ::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                             nullptr, nullptr, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put())) ==
               ERROR_SUCCESS &&
           OnlyTrustedCanChange(descriptor.Get(), systemOwner, kPlantingRights);
}

bool ReadFolderIdentity(HANDLE folder, FolderIdentity& identity) noexcept {
    HeldInfo info;
    if (!ReadHeld(folder, info) || info.fileId == 0) return false;
    identity.volumeSerial = info.volumeSerial;
    identity.fileId = static_cast<unsigned long long>(info.fileId);
    return true;
}

namespace {
bool IsFolder(const HeldEntry& entry, const FolderIdentity& identity) {
    return identity.fileId != 0 && IsHeldRealFolder(entry.listed, entry.info) &&
           static_cast<unsigned long long>(entry.info.fileId) == identity.fileId &&
           entry.info.volumeSerial == identity.volumeSerial;
}
}  // namespace

UniqueHandle HoldFolderToDelete(const std::wstring& path, const FolderIdentity* recorded) noexcept {
    std::wstring name;
    const UniqueHandle parent = OpenParentFolder(path, name);
    HeldEntry entry;
    if (!parent || !HoldEntry(parent.Get(), name, kDeletionAccess, entry)) return UniqueHandle();
    const bool wanted = recorded != nullptr ? IsFolder(entry, *recorded) : entry.ours;
    return wanted ? std::move(entry.handle) : UniqueHandle();
}

bool PrepareDownloadFolder(const std::wstring& path, const FolderIdentity& own, UniqueHandle& held) noexcept {
    held.Reset();
    if (path.empty()) return CallFailed(L"NtCreateFile", ERROR_INVALID_NAME);
    UniqueLocal descriptor;
    if (!BuildAdminOnlyDescriptor(AdminOnlyFor::Folder, descriptor)) return CallFailed(L"BuildAdminOnlyDescriptor");
    std::wstring name;
    const UniqueHandle parent = OpenParentFolder(path, name);
    if (!parent) return CallFailed(L"Opening the parent folder");
    held = CreateFolderIn(parent.Get(), name, descriptor.Get(), kDeletionAccess | READ_CONTROL);
    if (held) return true;
    if (::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS)
        return CallFailed(L"NtCreateFile");
    {
        // What a user made may deny us all but its removal, which its parent grants us.
        HeldEntry entry;
        const bool wholly = HoldEntry(parent.Get(), name, kDeletionAccess, entry);
        if (!wholly && !HoldEntry(parent.Get(), name, DELETE, entry))
            return CallFailed(L"Opening what holds the folder's name");
        // This run's from an earlier step, or ours from an earlier run: what is in it is
        // overwritten by the transfers.
        if (wholly && (IsFolder(entry, own) || entry.ours)) {
            held = std::move(entry.handle);
            return true;
        }
        // Whatever a user may have made there is never entered, let alone emptied: he could
        // redirect anything done inside it. A file may be somebody's data: it is kept whole too.
        // Something put in its place after the move makes the creation, and so the preparation, fail.
        if (!MoveAside(entry, parent.Get(), name)) return CallFailed(L"Moving aside what holds the folder's name");
    }
    held = CreateFolderIn(parent.Get(), name, descriptor.Get(), kDeletionAccess | READ_CONTROL);
    return held.IsValid() || CallFailed(L"NtCreateFile");
}
