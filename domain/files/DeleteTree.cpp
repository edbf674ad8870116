#include "domain/files/DeleteTree.h"

#include <windows.h>

#include <vector>

#include "platform/Holders.h"
#include "platform/RelativeFile.h"

namespace {
// Every entry is opened through the folder handle it was listed in and deleted through its own
// handle; no path is looked up twice. Deleting by path is what a user who can write anywhere on
// the path turns against us: he pauses the deletion on one file (an oplock), swaps a folder for a
// mount point meanwhile, and the next path leads wherever he likes.

// Deeper than any download; each level holds one handle.
constexpr int kMaxDepth = 128;

// Deletes the held entry `listed` names: a real folder is emptied first, a link goes as a link.
// What the handle turns out to hold when it is neither (Wine opens a Unix link as its target
// even when asked for the link) is left alone.
bool DeleteHeldEntry(HANDLE held, const FolderEntry& listed, int depth);

void DeleteContents(HANDLE folder, int depth) {
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, entries)) return;
    for (const FolderEntry& entry : entries) {
        const UniqueHandle held = OpenInFolder(folder, entry.name, kDeletionAccess);
        if (held) DeleteHeldEntry(held.Get(), entry, depth + 1);
    }
}

bool DeleteHeldEntry(HANDLE held, const FolderEntry& listed, int depth) {
    HeldInfo info;
    if (!ReadHeld(held, info)) return false;
    if (IsHeldRealFolder(listed, info)) {
        if (depth < kMaxDepth) DeleteContents(held, depth);
        return DeleteHeld(held);
    }
    return (IsHeldLink(listed, info) || IsHeldPlainFile(listed, info)) && DeleteHeld(held);
}
}  // namespace

bool DeleteHeldTree(HANDLE folder) {
    DeleteContents(folder, 0);
    // Wine would remove whatever its old path leads to now: moved, the emptied folder stays.
    return IsHeldAtItsPath(folder) && DeleteHeld(folder);
}
