/*
 * Opens, lists, checks, renames and deletes files and folders through handles, not full paths, so
 * that a folder renamed or replaced along the way does not redirect the work. A caller gets a
 * folder handle, for instance from OpenParentFolder, and names entries in it by a single name. To
 * know what it has opened, it pairs the folder's listing line for the name with what ReadHeld
 * tells about the handle, and the IsHeld checks compare the two. Deleting and renaming then act on
 * the handle that was checked. The native calls come from ntdll, and their failures are mostly
 * turned into the thread's last error.
 */
#include "platform/RelativeFile.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {
// The native calls that take a folder handle as the starting point of a name. ntdll is in every
// process, so they are looked up in the copy already loaded.
using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                        ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG, BOOLEAN,
                                                PUNICODE_STRING, BOOLEAN);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

// Information classes and flags of the native calls, not in every SDK's headers.
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileDispositionInformation = 13;
constexpr ULONG kFileIdBothDirectoryInformation = 37;
constexpr ULONG kFileDispositionInformationEx = 64;
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;
constexpr ULONG kOpenReparsePoint = 0x00200000;
// The top bit is set, so this is negative as an NTSTATUS. The normal end of a listing therefore
// has to be tested before Succeeded, which would count it as a failure.
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);

template <class Function>
Function Native(const char* name) noexcept {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name)));
}

bool Succeeded(NTSTATUS status) noexcept {
    // Zero and positive values are success or information. A negative one is translated to a Win32
    // code, so callers can use GetLastError as after a Win32 call.
    if (status >= 0) return true;
    static const auto toDosError = Native<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
    ::SetLastError(toDosError != nullptr ? toDosError(status) : ERROR_GEN_FAILURE);
    return false;
}

// Borrows the string's buffer without copying, so the string must outlive the result. Lengths are
// in bytes: the longest name IsSingleName accepts, 255 characters, gives 510, well within a
// USHORT.
UNICODE_STRING Counted(const std::wstring& text) noexcept {
    UNICODE_STRING counted = {};
    counted.Buffer = const_cast<PWSTR>(text.c_str());
    counted.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    counted.MaximumLength = counted.Length;
    return counted;
}

// One plain name: nothing that would reach another folder or match more than itself.
bool IsSingleName(const std::wstring& name) noexcept {
    if (name.empty() || name.size() > 255 || name == L"." || name == L"..") return false;
    // Separators would lead to another folder, a colon could name a drive or a stream, and * and ?
    // would act as wildcards in the listing query.
    return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

// Reads the held folder's listing, a buffer at a time, from its start when `restart`.
NTSTATUS ReadListing(HANDLE folder, std::vector<BYTE>& buffer, const std::wstring* only, bool restart) noexcept {
    static const auto query = Native<NtQueryDirectoryFileFn>("NtQueryDirectoryFile");
    // A negative status, so Succeeded reports a missing function as a failure.
    if (query == nullptr) return static_cast<NTSTATUS>(0xC0000002L);
    IO_STATUS_BLOCK io = {};
    UNICODE_STRING name = {};
    if (only != nullptr) name = Counted(*only);
    // With a name given, the query is asked for one line and filtered by that name. Without one it
    // fills the buffer with as many lines as fit and goes on from where the handle's last query
    // stopped, unless restarted.
    return query(folder, nullptr, nullptr, nullptr, &io, buffer.data(), static_cast<ULONG>(buffer.size()),
                 kFileIdBothDirectoryInformation, only != nullptr ? TRUE : FALSE, only != nullptr ? &name : nullptr,
                 restart ? TRUE : FALSE);
}

// Walks one buffer of listing lines; false from `take` stops the walk.
template <class Take>
void EachLine(const std::vector<BYTE>& buffer, Take take) {
    for (size_t at = 0; at + sizeof(FILE_ID_BOTH_DIR_INFO) <= buffer.size();) {
        FILE_ID_BOTH_DIR_INFO line;
        // Copied out, so the fixed fields can be read without relying on the alignment of the byte
        // buffer.
        std::memcpy(&line, buffer.data() + at, sizeof(line));
        FolderEntry entry;
        const size_t nameAt = at + offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
        // The name runs on past the fixed structure, so its end is checked against the buffer
        // before it is copied. Its length is in bytes: 10 bytes make a name of 5 characters.
        if (nameAt + line.FileNameLength > buffer.size()) return;
        entry.name.resize(line.FileNameLength / sizeof(wchar_t));
        if (!entry.name.empty()) std::memcpy(&entry.name[0], buffer.data() + nameAt, line.FileNameLength);
        entry.attributes = line.FileAttributes;
        entry.fileId = line.FileId.QuadPart;
        if (entry.name != L"." && entry.name != L".." && !take(entry)) return;
        // Zero marks the last line; otherwise the offset counts from the start of this line, not
        // of the buffer.
        if (line.NextEntryOffset == 0) return;
        at += line.NextEntryOffset;
    }
}

bool SameFile(LONGLONG listed, LONGLONG held) noexcept {
    // A file system without file numbers reports none; it has no links either.
    return listed == 0 || held == 0 || listed == held;
}

bool IsFolder(DWORD attributes) noexcept { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(DWORD attributes) noexcept { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
}  // namespace

namespace {
// `name` in the held folder, opened or made as `disposition` and `options` say.
UniqueHandle CreateInFolder(HANDLE folder, const std::wstring& name, ACCESS_MASK access, PSECURITY_DESCRIPTOR security,
                            ULONG disposition, ULONG options,
                            ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) noexcept {
    static const auto create = Native<NtCreateFileFn>("NtCreateFile");
    // Every open or create relative to a folder passes this check, so a name with a separator or
    // ".." never reaches the native call.
    if (create == nullptr || !IsSingleName(name)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return UniqueHandle();
    }
    UNICODE_STRING counted = Counted(name);
    OBJECT_ATTRIBUTES attributes = {};
    attributes.Length = sizeof(attributes);
    // The name is resolved from this handle. The folder's own path is not walked again, so a
    // change to it in the meantime does not matter.
    attributes.RootDirectory = folder;
    attributes.ObjectName = &counted;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    attributes.SecurityDescriptor = security;
    IO_STATUS_BLOCK io = {};
    HANDLE opened = nullptr;
    // FILE_SYNCHRONOUS_IO_NONALERT requires the SYNCHRONIZE right, so it is added to whatever
    // access was asked for. It makes later calls on the handle finish before they return, which
    // the listing reads count on.
    const NTSTATUS status = create(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, disposition,
                                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
    return Succeeded(status) ? UniqueHandle(opened) : UniqueHandle();
}
}  // namespace

// Wine 8 starts the name at the folder handle as Windows does, but ignores the request for the link
// itself with a Unix link: it opens what the link points to. Only the folder's listing tells the
// link (FILE_ATTRIBUTE_REPARSE_POINT), and it reports the target's file number, so the checks
// below trust a link mark from either look.
UniqueHandle OpenInFolder(HANDLE folder, const std::wstring& name, ACCESS_MASK access) noexcept {
    // Takes a file or a folder, but creates nothing: a name that is not there is a failure.
    return CreateInFolder(folder, name, access, nullptr, FILE_OPEN, kOpenReparsePoint);
}

UniqueHandle OpenFileInFolderForReading(HANDLE folder, const std::wstring& name) noexcept {
    // Sharing for reading alone makes the open fail while someone has the file open for writing,
    // and keeps others from opening it to write or delete while this handle lives. A folder of
    // that name is refused.
    return CreateInFolder(folder, name, GENERIC_READ, nullptr, FILE_OPEN, kOpenReparsePoint | FILE_NON_DIRECTORY_FILE,
                          FILE_SHARE_READ);
}

UniqueHandle CreateFolderIn(HANDLE folder, const std::wstring& name, PSECURITY_DESCRIPTOR security,
                            ACCESS_MASK access) noexcept {
    // FILE_CREATE fails when the name exists, so a valid handle is always to a folder this call
    // made, with the given security descriptor from the start.
    return CreateInFolder(folder, name, access, security, FILE_CREATE, FILE_DIRECTORY_FILE);
}

UniqueHandle OpenParentFolder(const std::wstring& path, std::wstring& name) noexcept {
    // "C:\a\b\" is trimmed to "C:\a\b" and gives the name "b" and the parent "C:\a". "C:\" is
    // three characters long and stays whole; nothing follows its backslash, so it gives an empty
    // handle and leaves `name` untouched.
    std::wstring trimmed = path;
    while (trimmed.size() > 3 && trimmed.back() == L'\\') trimmed.pop_back();
    const size_t slash = trimmed.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 >= trimmed.size()) return UniqueHandle();
    name = trimmed.substr(slash + 1);
    // "C:\x" has its parent in the drive's root, which keeps its backslash.
    const std::wstring parent = trimmed.substr(0, slash == 2 && trimmed[1] == L':' ? slash + 1 : slash);
    // Links along the parent's path are followed here; the handle stands for the folder they lead
    // to.
    UniqueHandle folder(::CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return folder ? std::move(folder) : UniqueHandle();
}

// False can leave part of the listing in `entries`, so it must not be used as complete then. The
// position is kept in the handle, so two listings should not share one at the same time.
bool ListFolder(HANDLE folder, std::vector<FolderEntry>& entries) noexcept {
    entries.clear();
    std::vector<BYTE> buffer(64 * 1024);
    for (bool restart = true;; restart = false) {
        // Cleared so that no line of the previous read can be taken for one of this read.
        std::fill(buffer.begin(), buffer.end(), BYTE(0));
        const NTSTATUS status = ReadListing(folder, buffer, nullptr, restart);
        if (status == kStatusNoMoreFiles) return true;
        if (!Succeeded(status)) return false;
        EachLine(buffer, [&entries](const FolderEntry& entry) {
            entries.push_back(entry);
            return true;
        });
    }
}

bool FindInFolder(HANDLE folder, const std::wstring& name, FolderEntry& entry) noexcept {
    if (!IsSingleName(name)) return false;
    // One line is asked for, and even a 255-character name takes just 510 bytes, so it fits
    // easily.
    std::vector<BYTE> buffer(4096);
    const NTSTATUS status = ReadListing(folder, buffer, &name, true);
    // A name that is merely absent is sorted out before Succeeded, so the last error is not set
    // for it.
    if (status == kStatusNoMoreFiles || status == kStatusNoSuchFile || !Succeeded(status)) return false;
    bool found = false;
    EachLine(buffer, [&](const FolderEntry& line) {
        // The query may also match a short name: "PROGRA~1" can bring back the line of "Program
        // Files". Comparing again, ignoring case, accepts the entry's listed name alone.
        found = ::CompareStringOrdinal(line.name.c_str(), static_cast<int>(line.name.size()), name.c_str(),
                                       static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
        if (found) entry = line;
        return !found;
    });
    return found;
}

bool ReadHeld(HANDLE held, HeldInfo& info) noexcept {
    BY_HANDLE_FILE_INFORMATION file = {};
    if (!::GetFileInformationByHandle(held, &file)) return false;
    info.attributes = file.dwFileAttributes;
    info.volumeSerial = file.dwVolumeSerialNumber;
    // Joined into the 64-bit form the listing uses: high 1 and low 2 give 0x100000002. The high
    // half is widened before the shift, which would otherwise push it out of 32 bits.
    info.fileId = static_cast<LONGLONG>((static_cast<ULONGLONG>(file.nFileIndexHigh) << 32) | file.nFileIndexLow);
    return true;
}

bool IsHeldRealFolder(const FolderEntry& listed, const HeldInfo& held) noexcept {
    // Both looks must show a folder, and a link mark in one of them is enough to refuse. The file
    // numbers then tie the listing line to the handle, so an entry swapped between the two looks
    // is noticed.
    return IsFolder(listed.attributes) && !IsLink(listed.attributes) && IsFolder(held.attributes) &&
           !IsLink(held.attributes) && SameFile(listed.fileId, held.fileId);
}

bool IsHeldLink(const FolderEntry& listed, const HeldInfo& held) noexcept {
    return IsLink(listed.attributes) && IsLink(held.attributes) && SameFile(listed.fileId, held.fileId);
}

bool IsHeldPlainFile(const FolderEntry& listed, const HeldInfo& held) noexcept {
    const DWORD either = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    // One mask rejects folders and links together, in both looks.
    return (listed.attributes & either) == 0 && (held.attributes & either) == 0 && SameFile(listed.fileId, held.fileId);
}

namespace {
// The held entry's path within its volume, as the file system names it.
bool HeldName(HANDLE held, std::wstring& name) noexcept {
    std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!::GetFileInformationByHandleEx(held, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) return false;
    // The length is in bytes and the name need not end in a NUL, so it is copied by count.
    name.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
    return true;
}
}  // namespace

bool IsHeldAtName(HANDLE folder, const std::wstring& name, HANDLE held) noexcept {
    std::wstring folderName;
    std::wstring heldName;
    if (!HeldName(folder, folderName) || !HeldName(held, heldName)) return false;
    // The volume's root is named "\" and already ends in a backslash. Folder "\a" with the name
    // "b" gives "\a\b", which must equal the held entry's own name, ignoring case.
    if (folderName.empty() || folderName.back() != L'\\') folderName += L'\\';
    const std::wstring expected = folderName + name;
    return ::CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), heldName.c_str(),
                                  static_cast<int>(heldName.size()), TRUE) == CSTR_EQUAL;
}

// Asks for the path the handle has now, opens what is at that path and compares the two
// identities. A link found there is opened itself, not its target.
bool IsHeldAtItsPath(HANDLE held) noexcept {
    std::vector<wchar_t> path(32768);
    const DWORD length = ::GetFinalPathNameByHandleW(held, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
    // On success the length leaves out the NUL; a value of the buffer's size or more means the
    // path did not fit.
    if (length == 0 || length >= path.size()) return false;
    UniqueHandle there(::CreateFileW(path.data(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    HeldInfo mine;
    HeldInfo found;
    // File numbers are unique within one volume only, so the volume's serial has to match too.
    return there && ReadHeld(held, mine) && ReadHeld(there.Get(), found) && mine.fileId == found.fileId &&
           mine.volumeSerial == found.volumeSerial;
}

// The handle must have been opened with DELETE access, since both ways of deleting need it.
bool DeleteHeld(HANDLE held) noexcept {
    static const auto setInformation = Native<NtSetInformationFileFn>("NtSetInformationFile");
    if (setInformation == nullptr) return false;
    IO_STATUS_BLOCK io = {};
    // Windows 10 1809 and later: the name goes at once, and read-only is no obstacle. Earlier
    // Windows and Wine 8 (STATUS_NOT_IMPLEMENTED) take the classic disposition only.
    ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    // Tested directly, not through Succeeded, so the expected refusal on older systems leaves the
    // last error alone.
    if (setInformation(held, &io, &flags, sizeof(flags), kFileDispositionInformationEx) >= 0) return true;
    HeldInfo info;
    if (ReadHeld(held, info) && (info.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic = {};  // zero times stay as they are
        basic.FileAttributes = info.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        // Zero attributes would mean "leave as they are". A file marked read-only and nothing else
        // would so keep its mark, and FILE_ATTRIBUTE_NORMAL is what clears it.
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(held, FileBasicInfo, &basic, sizeof(basic));
    }
    BOOLEAN remove = TRUE;
    // With this form the name can stay until the last handle to the file is closed, so it may
    // still be listed after a true result.
    return Succeeded(setInformation(held, &io, &remove, sizeof(remove), kFileDispositionInformation));
}

// Moves the held entry to `newName` in `folder`, which must be on the same volume. The handle
// needs DELETE access.
bool RenameHeld(HANDLE held, HANDLE folder, const std::wstring& newName) noexcept {
    static const auto setInformation = Native<NtSetInformationFileFn>("NtSetInformationFile");
    if (setInformation == nullptr || !IsSingleName(newName)) return false;
    const size_t nameBytes = newName.size() * sizeof(wchar_t);
    // The structure already has room for one character, so adding the name's full length is
    // enough; no closing NUL is needed, because the length is given.
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // An entry that already has the new name makes the call fail and is left as it was.
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, newName.data(), nameBytes);
    IO_STATUS_BLOCK io = {};
    return Succeeded(setInformation(held, &io, buffer.data(), static_cast<ULONG>(buffer.size()), kFileRenameInformation));
}
