#pragma once
// The image a flash was writing, kept in the download folder its update made ready until the key
// is back: a retry after a flash cut short writes it again without the network, and fetches it
// only when it is gone or no longer the one the record names.
#include <string>

#include "domain/files/DownloadFolder.h"
#include "platform/Holders.h"

struct KeptImage {
    // The folder at the record's path, held: only when it is the very folder the record names,
    // a real one, and nobody but the trusted can put anything into it.
    UniqueHandle folder;
    // In that folder, `imageName` itself (no link), with the record's digests, open so that
    // nobody can write, rename or delete it while held. Empty when the folder is, or the file
    // is missing or other bytes.
    UniqueHandle image;
};

// Nothing is reached by the path beyond the folder's parent: what is found there is taken only
// as the identity `recorded` names it, and the image only through the folder's handle.
KeptImage HoldKeptImage(const std::wstring& folderPath, const FolderIdentity& recorded, const std::wstring& imageName,
                        const std::wstring& md5, const std::wstring& sha256);
