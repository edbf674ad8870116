#pragma once
// Removing the download folder with everything in it.
#include <string>

// Deletes the folder's files (read-only, hidden and system ones too), its subfolders and then the
// folder itself; failures are passed over. A link (junction or symbolic link) inside the folder,
// or the folder itself when it is one, is removed as a link: what it points to is never entered.
// Each entry is opened through its folder's handle and deleted through its own, so nobody can
// redirect the deletion by changing the path meanwhile. Callers hand it only folders of the
// program's own: it empties what it is given. 0 when the folder itself was removed, 1 otherwise.
int DeleteTree(const std::wstring& folder);
