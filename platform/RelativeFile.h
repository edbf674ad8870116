#pragma once
// Files and folders reached through the folder that holds them. A name is looked up in a folder
// already held open, never along a path that could be changed meanwhile, and a link at that name
// is opened as the link, never followed. The program runs elevated: a path a user can redirect
// between two calls is a way to make it delete or change anything.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/Holders.h"

struct FolderEntry {
    std::wstring name;
    DWORD attributes = 0;
    LONGLONG fileId = 0;
};

// What a held handle reports of the entry it holds.
struct HeldInfo {
    DWORD attributes = 0;
    LONGLONG fileId = 0;
    DWORD volumeSerial = 0;
};

// Opens `name`, one name in the folder held by `folder`, for synchronous use, a link as the link.
// Empty on failure, with the last error set.
[[nodiscard]] UniqueHandle OpenInFolder(HANDLE folder, const std::wstring& name, ACCESS_MASK access) noexcept;

// Opens the file `name` in the held folder for reading, a link as the link, and lets others only
// read it while the handle lives: nobody writes, renames or deletes what was read through it.
[[nodiscard]] UniqueHandle OpenFileInFolderForReading(HANDLE folder, const std::wstring& name) noexcept;

// Makes the folder `name` in the held folder with the given security and holds it. Fails with
// ERROR_ALREADY_EXISTS when anything stands at that name.
[[nodiscard]] UniqueHandle CreateFolderIn(HANDLE folder, const std::wstring& name, PSECURITY_DESCRIPTOR security,
                                          ACCESS_MASK access) noexcept;

// Holds the folder that contains `path`'s last name and gives that name. Links on the way to that
// folder are followed: callers vet the path's text first.
[[nodiscard]] UniqueHandle OpenParentFolder(const std::wstring& path, std::wstring& name) noexcept;

// Everything in the held folder but "." and "..", as its listing reports it.
[[nodiscard]] bool ListFolder(HANDLE folder, std::vector<FolderEntry>& entries) noexcept;
// The listing's own line for one name in the held folder.
[[nodiscard]] bool FindInFolder(HANDLE folder, const std::wstring& name, FolderEntry& entry) noexcept;

[[nodiscard]] bool ReadHeld(HANDLE held, HeldInfo& info) noexcept;

// Whether the held entry is the real folder that the listing named: both say folder and no link,
// and both name the same file. Anything else (a link, or whatever replaced the entry after it was
// listed) is not to be entered.
[[nodiscard]] bool IsHeldRealFolder(const FolderEntry& listed, const HeldInfo& held) noexcept;
// Whether the handle holds the link that the listing named, not what it points to.
[[nodiscard]] bool IsHeldLink(const FolderEntry& listed, const HeldInfo& held) noexcept;
// Whether the handle holds the file, neither folder nor link, that the listing named.
[[nodiscard]] bool IsHeldPlainFile(const FolderEntry& listed, const HeldInfo& held) noexcept;

// Whether the handle holds the entry by its own name in the held folder. Wine 8 opens a Unix link
// to a file as its target, and reports the target in every other respect: only the name tells.
[[nodiscard]] bool IsHeldAtName(HANDLE folder, const std::wstring& name, HANDLE held) noexcept;

// Whether the path the system gives for the held entry now leads to that very entry. Wine removes
// a deleted entry by the path it was opened with, whatever stands there by then.
[[nodiscard]] bool IsHeldAtItsPath(HANDLE held) noexcept;

// Deletes the held entry through its handle, a read-only one too: at once where the system can
// (POSIX semantics), else when the last handle to it closes. A folder must be empty.
[[nodiscard]] bool DeleteHeld(HANDLE held) noexcept;

// Renames the held entry to `newName` in the held folder `folder`, replacing nothing.
[[nodiscard]] bool RenameHeld(HANDLE held, HANDLE folder, const std::wstring& newName) noexcept;
