// The image a retry takes from its update's download folder: only the recorded folder, only what
// nobody else could have put there, only the very file by its name (never a link), only with the
// record's digests, and held so that nobody changes it afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "domain/files/DownloadFolder.h"
#include "domain/retrieval/ImageVerification.h"
#include "domain/retrieval/KeptImage.h"
#include "support/TempFolder.h"
#include "support/UserPlanted.h"

namespace {
constexpr wchar_t kName[] = L"bios_rom_8m.bin";

// Takes Md5Hex or Sha256Hex as a function pointer, so both of the record's digests are made from
// the same string in the same way.
std::wstring Hex(std::wstring (*digest)(const BYTE*, size_t), const std::string& bytes) {
    return digest(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}

// Each case builds a fresh folder, records its identity, writes the image, lets the case disturb
// one thing and then calls HoldKeptImage. A wrong folder yields neither handle; a wrong image
// still yields the folder's handle.
TEST(KeptImage, OnlyTheRecordedFolderAndItsOwnUnchangedImage) {
    const std::string image(4096, '\x5a');
    struct Case {
        const char* what;
        // Runs after the identity is recorded and the image written. It may change what is on disk
        // or the recorded identity itself.
        std::function<void(TempFolder& outside, const std::wstring& folder, FolderIdentity& recorded)> arrange;
        bool folderHeld;
        bool imageHeld;
    };
    const Case cases[] = {
        {"the recorded folder with its image", [](TempFolder&, const std::wstring&, FolderIdentity&) {}, true, true},
        {"the recorded folder moved away, another made at its path",
         [&](TempFolder& outside, const std::wstring& folder, FolderIdentity&) {
             // The renamed folder keeps its identity, so the new one at the old path differs from
             // the record although its path and image bytes are the same.
             ASSERT_TRUE(::MoveFileW(folder.c_str(), outside.File(L"moved").c_str()));
             UniqueHandle again;
             ASSERT_TRUE(PrepareDownloadFolder(folder, FolderIdentity(), again));
             TempFolderWriteTo(folder, kName, image);
         },
         false, false},
        {"no identity recorded", [](TempFolder&, const std::wstring&, FolderIdentity& recorded) { recorded = FolderIdentity(); },
         false, false},
        {"the folder open to everyone",
         [](TempFolder&, const std::wstring& folder, FolderIdentity&) { ASSERT_TRUE(OpenToEveryone(folder)); }, false,
         false},
        {"a byte of the image changed",
         [&](TempFolder&, const std::wstring& folder, FolderIdentity&) {
             std::string changed = image;
             changed[100] ^= 0x01;
             TempFolderWriteTo(folder, kName, changed);
         },
         true, false},
        {"the image gone",
         [](TempFolder&, const std::wstring& folder, FolderIdentity&) {
             ASSERT_TRUE(::DeleteFileW((folder + L"\\" + kName).c_str()));
         },
         true, false},
        {"a link to the same bytes elsewhere in the image's place",
         [&](TempFolder& outside, const std::wstring& folder, FolderIdentity&) {
             // The bytes are identical, so the digests would match; only refusing the link itself
             // can fail this case.
             const std::wstring elsewhere = outside.Write(L"elsewhere.bin", image);
             ASSERT_TRUE(::DeleteFileW((folder + L"\\" + kName).c_str()));
             ASSERT_TRUE(PlantLink(folder + L"\\" + kName, elsewhere, false));
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder outside;
        const std::wstring folder = outside.File(L"download");
        UniqueHandle prepared;
        ASSERT_TRUE(PrepareDownloadFolder(folder, FolderIdentity(), prepared));
        FolderIdentity recorded;
        ASSERT_TRUE(ReadFolderIdentity(prepared.Get(), recorded));
        // Released before the case is arranged, so that the renaming and deleting below do not
        // meet this test's own handle on the folder.
        prepared.Reset();
        TempFolderWriteTo(folder, kName, image);
        // A failed ASSERT inside the lambda returns only from the lambda, so the steps below still
        // run and may report further failures.
        c.arrange(outside, folder, recorded);
        // Both digests come from the original image, not from the file, so a changed file has to
        // be noticed here.
        KeptImage kept = HoldKeptImage(folder, recorded, kName, Hex(Md5Hex, image), Hex(Sha256Hex, image));
        EXPECT_EQ(kept.folder.IsValid(), c.folderHeld);
        EXPECT_EQ(kept.image.IsValid(), c.imageHeld);
        if (kept.image) {
            // This open offers every kind of sharing, so its refusal must come from what the held
            // image handle denies.
            UniqueHandle writer(::CreateFileW((folder + L"\\" + kName).c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
            EXPECT_FALSE(writer.IsValid()) << "nobody writes the held image";
            // Renaming needs delete access to the file, which the held handle must therefore not
            // share.
            EXPECT_FALSE(::MoveFileW((folder + L"\\" + kName).c_str(), (folder + L"\\moved.bin").c_str()))
                << "nor renames it";
        }
    }
}
}  // namespace
