// Compiled into the domain library without a list; a release links its own copy compiled with
// BIOS_PINNED_FILES_INC (a generated file of {name, digest} rows), which the linker takes instead
// of the library's (this file defines nothing else, so the library's copy is never pulled in beside it).
#include "domain/files/PinnedFiles.h"

#ifdef BIOS_PINNED_FILES_INC
namespace {
const PinnedFile kPinned[] = {
#include BIOS_PINNED_FILES_INC
};
}  // namespace

const PinnedFile* PinnedFileList(size_t& count) {
    count = sizeof(kPinned) / sizeof(kPinned[0]);
    return kPinned;
}
#else
const PinnedFile* PinnedFileList(size_t& count) {
    count = 0;
    return nullptr;
}
#endif
