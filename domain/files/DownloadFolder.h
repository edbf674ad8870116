#pragma once
// Whether the download folder from the string table may be written and, at the end, deleted with
// everything in it. The program runs as administrator and the clean-up deletes the whole folder,
// so only a folder of its own qualifies.
#include <string>
#include <vector>

struct ProtectedFolders {
    // Neither these nor their ancestors (the drive roots included) may be the download folder.
    std::vector<std::wstring> folders;
    // Nothing inside these either: the system and the installed programs.
    std::vector<std::wstring> trees;
    std::wstring programFolder;  // neither it nor an ancestor
};

// This machine's Windows, system, program-files, program-data and user-profile folders.
ProtectedFolders CurrentProtectedFolders();

// An absolute local path at least two folders deep ("C:\a\b"), with no "." or ".." in it, that is
// none of the protected folders, no ancestor of one, nothing inside the system's trees, and neither
// the program's folder nor an ancestor of it. Letters compare without regard to case.
bool IsSafeDownloadFolder(const std::wstring& path, const ProtectedFolders& protectedFolders);

// Whether the folder is the program's own: a real folder, no link, that nobody but SYSTEM and
// Administrators can change (its owner is one of them and its access list lets nobody else
// write). Only such a folder is ever emptied. Wine names its own user as every file's owner, so
// there no folder is.
[[nodiscard]] bool IsOurFolder(const std::wstring& path) noexcept;

// Makes the download folder ready for the transfers: created with a protected access list that
// gives SYSTEM and Administrators full control and nobody else anything. A folder already there
// is kept only when it is the program's own (IsOurFolder); a link, or a folder of another owner
// or one others could write into, is never entered: it is renamed aside ("<name>.old-<number>",
// beside it) with everything in it, and the folder made anew. A file there is left alone. False
// when the folder cannot be had that way.
[[nodiscard]] bool PrepareDownloadFolder(const std::wstring& path) noexcept;
