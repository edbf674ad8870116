#include "domain/retrieval/KeptImage.h"

#include "domain/retrieval/ImageVerification.h"
#include "platform/RelativeFile.h"

KeptImage HoldKeptImage(const std::wstring& folderPath, const FolderIdentity& recorded, const std::wstring& imageName,
                        const std::wstring& md5, const std::wstring& sha256) {
    KeptImage kept;
    if (recorded.fileId == 0 || md5.empty()) return kept;
    UniqueHandle folder = HoldFolderToDelete(folderPath, &recorded);
    // A folder others may write into could hold anything of theirs by the image's name.
    if (!folder || !OnlyTrustedCanWriteIn(folder.Get())) return kept;
    kept.folder = std::move(folder);
    UniqueHandle image = OpenFileInFolderForReading(kept.folder.Get(), imageName);
    FolderEntry listed;
    HeldInfo held;
    // Wine opens a link as its target: the listing and the held name tell it.
    if (!image || !FindInFolder(kept.folder.Get(), imageName, listed) || !ReadHeld(image.Get(), held) ||
        !IsHeldPlainFile(listed, held) || !IsHeldAtName(kept.folder.Get(), imageName, image.Get()) ||
        !VerifyOpenImage(image.Get(), md5, sha256))
        return kept;
    kept.image = std::move(image);
    return kept;
}
