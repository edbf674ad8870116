#pragma once
// Removing the download folder with everything in it.
#include <windows.h>

// What a folder is held with to be deleted through its handle.
constexpr ACCESS_MASK kDeletionAccess = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// Deletes the held folder's files (read-only, hidden and system ones too), its subfolders and then
// the folder itself; failures are passed over. A link (junction or symbolic link) inside it is
// removed as a link: what it points to is never entered. Each entry is opened through its folder's
// handle and deleted through its own, and the folder itself is the one held, wherever it is now:
// nobody can redirect the deletion by changing a path meanwhile. Callers hand it only a real folder
// of the program's own, held with kDeletionAccess: it empties what it is given. True when the
// folder itself is deleted (with the last handle to it closed, where the system cannot at once).
bool DeleteHeldTree(HANDLE folder);
