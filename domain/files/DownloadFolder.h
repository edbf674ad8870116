#pragma once
// Whether the download folder from the string table may be written and, at the end, deleted with
// everything in it. The program runs as administrator and the clean-up deletes the whole folder,
// so only a folder of its own qualifies.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/Holders.h"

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

// Who may rename an ancestor of the download folder, or what is in it, or give himself that
// right: with any of these a user could swap a folder on its path for a link meanwhile.
constexpr ACCESS_MASK kAncestorMovingRights = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// Whether nobody but SYSTEM, Administrators, TrustedInstaller and `systemOwner` (may be null) can
// rename or replace the folder this descriptor belongs to or anything in it. Creating entries is
// no such right: ProgramData lets every user do that, and nobody remove another's.
[[nodiscard]] bool IsSafeAncestorDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID systemOwner) noexcept;

// The first folder on the way to `path` (its drive's root first, the folder itself not) that is no
// real folder (missing, a link), or whose owner or access list lets somebody else than SYSTEM,
// Administrators, TrustedInstaller and the owner of the Windows folder move it or what is in it
// (IsSafeAncestorDescriptor). Empty when there is none. Whoever owns the Windows folder owns the
// machine already; Wine names its own user as every file's owner, and so there as that one too.
std::wstring FirstAncestorOthersCanMove(const std::wstring& path);

// Whether nobody but SYSTEM, Administrators, TrustedInstaller and the owner of the Windows folder
// can put anything into the held folder or change what is in it.
[[nodiscard]] bool OnlyTrustedCanWriteIn(HANDLE folder) noexcept;

// What names a folder on this machine while it exists: its volume and its number there. The update
// record keeps it, so that after the restart the folder its update made ready is known again.
struct FolderIdentity {
    unsigned long volumeSerial = 0;
    unsigned long long fileId = 0;  // 0: none
};
[[nodiscard]] bool ReadFolderIdentity(HANDLE folder, FolderIdentity& identity) noexcept;

// Makes the download folder ready for the transfers, and holds it in `held` for its deletion
// (DeleteHeldTree) from then on: whatever is renamed or replaced on its path meanwhile, what goes
// in the end is this folder. It is made through its parent, with a protected access list that gives
// SYSTEM and Administrators full control and nobody else anything. What stands at its name already
// is kept when it is `own`, the folder this run made ready before, or the program's own (owned by
// SYSTEM or Administrators, and nobody else may change it); anything else, a link, a file, a
// folder of another owner or one others could write into, is never entered: it is renamed aside
// ("<name>.old-<number>", beside it) whole, and the folder made anew. False when the folder cannot
// be had that way.
[[nodiscard]] bool PrepareDownloadFolder(const std::wstring& path, const FolderIdentity& own,
                                         UniqueHandle& held) noexcept;

// What stands at `path`, held for its deletion (DeleteHeldTree): a real folder only, and only the
// one `recorded` names (found after a restart by the update record), or with no record one that is
// the program's own as above. Empty otherwise. Wine names its own user as every file's owner, so
// there no folder is the program's own.
[[nodiscard]] UniqueHandle HoldFolderToDelete(const std::wstring& path, const FolderIdentity* recorded) noexcept;
