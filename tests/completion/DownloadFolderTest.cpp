// Which download folders the wizard may write and delete whole, and the deletion itself, on trees
// that each test makes in a temporary folder of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/DownloadFolder.h"
#include "completion/DeleteTree.h"
#include "support/TempFolder.h"

namespace {
// The guard's path table runs against a made-up machine, so its answers do not depend on the
// computer that runs the tests; a second test then repeats a few checks with the real folders. The
// deletion tests build small trees with MakeFolder and MakeFile, call DeleteTree on the root and
// judge the result by what is left on disk. Each tree lies one level below the temporary folder,
// so a test can also see whether the deletion reached beyond its root.
ProtectedFolders Machine() {
    ProtectedFolders folders;
    // Nothing inside these may be used, however deep: C:\Windows\Temp\bios is refused.
    folders.trees = {L"C:\\Windows", L"C:\\Windows\\System32", L"C:\\Program Files", L"C:\\Program Files (x86)"};
    folders.folders = folders.trees;
    // These protect themselves and their ancestors, but not what lies inside them. C:\ProgramData
    // is refused while C:\ProgramData\MorvaneBiosUpgrade is accepted, and C:\Users is refused
    // because it contains C:\Users\tablet.
    folders.folders.insert(folders.folders.end(),
                           {L"C:\\Users\\tablet", L"C:\\ProgramData", L"C:\\Users\\tablet\\AppData\\Roaming"});
    // The folder and its ancestors are refused, as deleting one of them would take the program
    // along; a subfolder such as "download" is accepted.
    folders.programFolder = L"D:\\Tools\\Morvane\\BiosUpgrade";
    return folders;
}

TEST(DownloadFolderGuard, OnlyAFolderOfItsOwn) {
    const struct {
        const wchar_t* path;
        bool safe;
    } cases[] = {
        {L"C:\\ProgramData\\MorvaneBiosUpgrade", true},
        {L"C:\\ProgramData\\MorvaneBiosUpgrade\\", true},
        {L"c:\\programdata\\morvane bios upgrade", true},
        {L"C:\\Users\\tablet\\AppData\\Local\\Temp\\bios", true},
        {L"E:\\Downloads\\bios", true},
        {L"D:\\Tools\\Morvane\\BiosUpgrade\\download", true},  // inside the program's folder is its own
        // Empty, relative, one level deep, a drive root or not local.
        {L"", false},
        {L"download", false},
        {L".\\download", false},
        {L"\\ProgramData\\MorvaneBiosUpgrade", false},
        {L"C:", false},
        {L"C:\\", false},
        {L"C:\\ProgramData", false},
        {L"C:\\Temp", false},
        {L"\\\\server\\share\\bios\\download", false},
        {L"\\\\?\\C:\\ProgramData\\MorvaneBiosUpgrade", false},
        // Ways round the checks.
        {L"C:\\ProgramData\\..\\Windows", false},
        {L"C:\\ProgramData\\MorvaneBiosUpgrade\\..", false},
        {L"C:\\ProgramData\\.\\MorvaneBiosUpgrade", false},
        {L"C:\\ProgramData\\\\MorvaneBiosUpgrade", false},
        {L"C:/ProgramData/MorvaneBiosUpgrade", false},
        {L"C:\\ProgramData\\*", false},
        {L"C:\\Program Files.\\x", false},
        // The system, the installed programs and the user's own folders, their ancestors and
        // what lies inside the system's trees.
        {L"C:\\Windows", false},
        {L"c:\\WINDOWS\\", false},
        {L"C:\\Windows\\System32", false},
        {L"C:\\Windows\\Temp\\bios", false},
        {L"C:\\Program Files\\Morvane\\download", false},
        {L"C:\\Program Files (x86)", false},
        {L"C:\\Users", false},
        {L"C:\\Users\\tablet", false},
        {L"C:\\Users\\tablet\\AppData", false},
        {L"C:\\Users\\tablet\\AppData\\Roaming", false},
        // The program's own folder and its ancestors.
        {L"D:\\Tools\\Morvane\\BiosUpgrade", false},
        {L"D:\\Tools\\Morvane", false},
    };
    const ProtectedFolders machine = Machine();
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeDownloadFolder(c.path, machine), c.safe) << Narrow(c.path);
}

TEST(DownloadFolderGuard, ThisMachinesFoldersAreKnown) {
    const ProtectedFolders machine = CurrentProtectedFolders();
    EXPECT_FALSE(machine.programFolder.empty());
    wchar_t windows[MAX_PATH] = {};
    // The call returns 0 on failure and would leave the path empty. An empty path is refused
    // anyway, so the next check would pass without having tested the Windows folder.
    ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    EXPECT_FALSE(IsSafeDownloadFolder(windows, machine));
    EXPECT_FALSE(IsSafeDownloadFolder(std::wstring(windows) + L"\\Temp\\bios", machine));
    EXPECT_FALSE(IsSafeDownloadFolder(machine.programFolder, machine));
    EXPECT_TRUE(IsSafeDownloadFolder(L"C:\\ProgramData\\MorvaneBiosUpgrade", machine));
    TempFolder folder;
    EXPECT_TRUE(IsSafeDownloadFolder(folder.File(L"download"), machine)) << Narrow(folder.File(L"download"));
}

// ASSERT_TRUE returns from the function it stands in, so this helper must be void, and a failure
// here ends the helper but not the test that called it.
void MakeFolder(const std::wstring& path, DWORD attributes = 0) {
    ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << Narrow(path);
    if (attributes != 0) ::SetFileAttributesW(path.c_str(), attributes);
}

void MakeFile(const std::wstring& folder, const wchar_t* name, DWORD attributes = 0) {
    const std::wstring path = TempFolderWriteTo(folder, name, "bytes");
    // Attributes are set after the content is written, because a read-only file could no longer be
    // opened for writing.
    if (attributes != 0) {
        ASSERT_TRUE(::SetFileAttributesW(path.c_str(), attributes)) << Narrow(path);
    }
}

TEST(DeleteTree, RemovesEverythingWhateverItsAttributes) {
    TempFolder folder;
    const std::wstring root = folder.File(L"download");
    MakeFolder(root);
    // Windows can refuse to delete a read-only file until the attribute is cleared, so a plain
    // delete call may not be enough here.
    MakeFile(root, L"bios_rom_8m.bin", FILE_ATTRIBUTE_READONLY);
    MakeFile(root, L"update.xml");
    MakeFolder(root + L"\\sub");
    MakeFile(root + L"\\sub", L"hidden.bin", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // This folder is made read-only once its file is in place, which covers the same obstacle for
    // a directory two levels down.
    MakeFolder(root + L"\\sub\\locked");
    MakeFile(root + L"\\sub\\locked", L"deep.txt");
    ::SetFileAttributesW((root + L"\\sub\\locked").c_str(), FILE_ATTRIBUTE_READONLY);
    // 0 means that the whole tree is gone; a folder that was missing from the start gives 1.
    EXPECT_EQ(DeleteTree(root), 0);
    EXPECT_FALSE(FileExists(root));
    EXPECT_TRUE(FileExists(folder.Path())) << "nothing above the folder is touched";
}

TEST(DeleteTree, AMissingFolderIsNoFailureOfAnyone) {
    TempFolder folder;
    EXPECT_EQ(DeleteTree(folder.File(L"absent")), 1);
    EXPECT_TRUE(FileExists(folder.Path()));
}

// A standard user can plant a link in the download folder, or make the folder itself one: the
// link goes, what it points to stays whole.
TEST(DeleteTree, LinksAreRemovedNeverFollowed) {
    const struct {
        const char* what;
        bool folderIsTheLink;
    } cases[] = {{"a link inside the folder", false}, {"the folder itself a link", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        // The target lies beside the download folder, not in it, so its file can disappear only if
        // the deletion goes through the link.
        const std::wstring precious = folder.File(L"precious");
        MakeFolder(precious);
        MakeFile(precious, L"keep.txt");
        const std::wstring root = folder.File(L"download");
        // When the folder itself is the link, the root must not be created first:
        // CreateSymbolicLinkW fails if the name already exists.
        std::wstring link = root;
        if (!c.folderIsTheLink) {
            MakeFolder(root);
            MakeFile(root, L"update.xml");
            link = root + L"\\planted";
        }
        // Making a symbolic link needs a privilege or developer mode on Windows, so the error
        // number is printed to tell a refused link from a failed deletion.
        ASSERT_TRUE(::CreateSymbolicLinkW(link.c_str(), precious.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
            << "error " << ::GetLastError();
        ASSERT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "no link was made";
        DeleteTree(root);
        EXPECT_FALSE(FileExists(link)) << "the link is gone";
        EXPECT_FALSE(FileExists(root)) << "the download folder is gone";
        EXPECT_EQ(ReadFileBytes(precious + L"\\keep.txt"), "bytes") << "the link's target was entered";
    }
}
}  // namespace
