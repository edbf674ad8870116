// Which download folders the wizard may write and delete whole, and the deletion itself, on trees
// that each test makes in a temporary folder of its own.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "domain/files/DeleteTree.h"
#include "domain/files/DownloadFolder.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/Holders.h"
#include "support/ChildProcess.h"
#include "support/UserPlanted.h"
#include "support/TempFolder.h"

namespace {
ProtectedFolders Machine() {
    ProtectedFolders folders;
    folders.trees = {L"C:\\Windows", L"C:\\Windows\\System32", L"C:\\Program Files", L"C:\\Program Files (x86)"};
    folders.folders = folders.trees;
    folders.folders.insert(folders.folders.end(),
                           {L"C:\\Users\\tablet", L"C:\\ProgramData", L"C:\\Users\\tablet\\AppData\\Roaming"});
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
    ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    EXPECT_FALSE(IsSafeDownloadFolder(windows, machine));
    EXPECT_FALSE(IsSafeDownloadFolder(std::wstring(windows) + L"\\Temp\\bios", machine));
    EXPECT_FALSE(IsSafeDownloadFolder(machine.programFolder, machine));
    EXPECT_TRUE(IsSafeDownloadFolder(L"C:\\ProgramData\\MorvaneBiosUpgrade", machine));
    TempFolder folder;
    EXPECT_TRUE(IsSafeDownloadFolder(folder.File(L"download"), machine)) << Narrow(folder.File(L"download"));
}

void MakeFolder(const std::wstring& path, DWORD attributes = 0) {
    ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << Narrow(path);
    if (attributes != 0) ::SetFileAttributesW(path.c_str(), attributes);
}

void MakeFile(const std::wstring& folder, const wchar_t* name, DWORD attributes = 0) {
    const std::wstring path = TempFolderWriteTo(folder, name, "bytes");
    if (attributes != 0) {
        ASSERT_TRUE(::SetFileAttributesW(path.c_str(), attributes)) << Narrow(path);
    }
}

// What Finish does with a folder it finds at `root`: holds it when it is the one `root` names now
// (as a record kept over the restart names it), and deletes it through that handle. True when the
// folder itself went.
bool DeleteFoundFolder(const std::wstring& root) {
    FolderIdentity identity;
    {
        UniqueHandle found(::CreateFileW(root.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!found || !ReadFolderIdentity(found.Get(), identity)) return false;
    }
    UniqueHandle held = HoldFolderToDelete(root, &identity);
    return held && DeleteHeldTree(held.Get());
}

TEST(DeleteTree, RemovesEverythingWhateverItsAttributes) {
    TempFolder folder;
    const std::wstring root = folder.File(L"download");
    MakeFolder(root);
    MakeFile(root, L"bios_rom_8m.bin", FILE_ATTRIBUTE_READONLY);
    MakeFile(root, L"update.xml");
    MakeFolder(root + L"\\sub");
    MakeFile(root + L"\\sub", L"hidden.bin", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    MakeFolder(root + L"\\sub\\locked");
    MakeFile(root + L"\\sub\\locked", L"deep.txt");
    ::SetFileAttributesW((root + L"\\sub\\locked").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DeleteFoundFolder(root));
    EXPECT_FALSE(FileExists(root));
    EXPECT_TRUE(FileExists(folder.Path())) << "nothing above the folder is touched";
}

TEST(DeleteTree, AMissingFolderIsNoFailureOfAnyone) {
    TempFolder folder;
    EXPECT_FALSE(DeleteFoundFolder(folder.File(L"absent")));
    EXPECT_TRUE(FileExists(folder.Path()));
}

// A standard user can plant a link in the download folder, or make the folder itself one: what
// it points to is never entered. (Windows removes the link itself; Wine 8 cannot remove a Unix
// link to a folder that holds files, so there the link stays.)
TEST(DeleteTree, LinksAreNeverFollowed) {
    const struct {
        const char* what;
        bool folderIsTheLink;
    } cases[] = {{"a link inside the folder", false}, {"the folder itself a link", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring precious = folder.File(L"precious");
        MakeFolder(precious);
        MakeFile(precious, L"keep.txt");
        const std::wstring root = folder.File(L"download");
        std::wstring link = root;
        if (!c.folderIsTheLink) {
            MakeFolder(root);
            MakeFile(root, L"update.xml");
            link = root + L"\\planted";
        }
        ASSERT_TRUE(PlantFolderLink(link, precious)) << "no link was made";
        DeleteFoundFolder(root);
        EXPECT_EQ(ReadFileBytes(precious + L"\\keep.txt"), "bytes") << "the link's target was entered";
        if (!c.folderIsTheLink) {
            EXPECT_FALSE(FileExists(root + L"\\update.xml")) << "the folder's own files go";
        }
    }
}

// Every file and folder under `root`, each with its bytes ("<folder>" for a folder); a link is
// listed as "<link>" and never entered.
void Snapshot(const std::wstring& root, const std::wstring& below, std::map<std::wstring, std::string>& seen) {
    WIN32_FIND_DATAW data = {};
    UniqueFind find(::FindFirstFileW((root + below + L"\\*").c_str(), &data));
    for (bool more = find.IsValid(); more; more = ::FindNextFileW(find.Get(), &data) != FALSE) {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring relative = below + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            seen[relative] = "<link>";
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            seen[relative] = "<folder>";
            Snapshot(root, relative, seen);
        } else {
            seen[relative] = ReadFileBytes(root + relative);
        }
    }
}

std::map<std::wstring, std::string> Snapshot(const std::wstring& root) {
    std::map<std::wstring, std::string> seen;
    Snapshot(root, L"", seen);
    return seen;
}

// What a deletion may leave: nothing, or, under Wine, which cannot remove a Unix link to a folder,
// links and the folders that hold them.
bool NothingButLinksLeft(const std::wstring& root) {
    if (!FileExists(root)) return true;
    if (::GetFileAttributesW(root.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    for (const auto& entry : Snapshot(root))
        if (entry.second != "<link>" && entry.second != "<folder>") return false;
    return true;
}

// Whatever the tree holds, everything of its own goes and everything outside it stays as it was:
// no link is followed, not even to remove what it points to.
TEST(DeleteTree, EveryTreeGoesAndNothingOutside) {
    using Plant = std::function<bool(const std::wstring& root, const std::wstring& outside)>;
    const struct {
        const char* what;
        Plant plant;
    } cases[] = {
        {"read-only, hidden and system files in nested and read-only folders",
         [](const std::wstring& root, const std::wstring&) {
             MakeFolder(root);
             MakeFile(root, L"bios_rom_8m.bin", FILE_ATTRIBUTE_READONLY);
             MakeFolder(root + L"\\sub");
             MakeFile(root + L"\\sub", L"hidden.bin", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
             MakeFolder(root + L"\\sub\\locked");
             MakeFile(root + L"\\sub\\locked", L"deep.txt", FILE_ATTRIBUTE_READONLY);
             return ::SetFileAttributesW((root + L"\\sub\\locked").c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
         }},
        {"more entries than one reading of the folder returns",
         [](const std::wstring& root, const std::wstring&) {
             MakeFolder(root);
             const std::wstring padding(80, L'x');
             for (int i = 0; i < 700; ++i) MakeFile(root, (std::to_wstring(i) + padding).c_str());
             return true;
         }},
        {"a link to a folder outside",
         [](const std::wstring& root, const std::wstring& outside) {
             MakeFolder(root);
             MakeFile(root, L"update.xml");
             return PlantLink(root + L"\\planted", outside);
         }},
        // Wine removes the empty folder a link leads to when asked to remove the link by path.
        {"a link to an empty folder outside",
         [](const std::wstring& root, const std::wstring& outside) {
             MakeFolder(root);
             return PlantLink(root + L"\\planted", outside + L"\\empty");
         }},
        {"a link deep in a read-only folder",
         [](const std::wstring& root, const std::wstring& outside) {
             MakeFolder(root);
             MakeFolder(root + L"\\a");
             MakeFolder(root + L"\\a\\b");
             MakeFile(root + L"\\a\\b", L"mine.txt");
             const bool planted = PlantLink(root + L"\\a\\b\\planted", outside + L"\\sub");
             return planted && ::SetFileAttributesW((root + L"\\a\\b").c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
         }},
        {"the folder itself a link",
         [](const std::wstring& root, const std::wstring& outside) { return PlantLink(root, outside); }},
        {"the folder itself a link to an empty folder",
         [](const std::wstring& root, const std::wstring& outside) { return PlantLink(root, outside + L"\\empty"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring outside = folder.File(L"outside");
        MakeFolder(outside);
        MakeFile(outside, L"keep.txt");
        MakeFolder(outside + L"\\empty");
        MakeFolder(outside + L"\\sub");
        MakeFile(outside + L"\\sub", L"keep.txt");
        const auto before = Snapshot(outside);
        const std::wstring root = folder.File(L"download");
        ASSERT_TRUE(c.plant(root, outside)) << "the tree could not be made";
        const bool deleted = DeleteFoundFolder(root);
        EXPECT_EQ(Snapshot(outside), before) << "something outside the tree was touched";
        EXPECT_TRUE(NothingButLinksLeft(root)) << "something of the tree's own is left";
        EXPECT_EQ(deleted, !FileExists(root));
        EXPECT_TRUE(FileExists(folder.Path()));
    }
}

// Who may change a folder, told from its security descriptor: the owner and every entry that
// grants a right to write, append, delete or change attributes, permissions or owner.
TEST(AdminOnlyDescriptor, OnlySystemAndAdministratorsMayChangeIt) {
    const struct {
        const char* what;
        const wchar_t* sddl;
        bool adminOnly;
    } cases[] = {
        {"administrators and SYSTEM", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
        {"owned by SYSTEM", L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)", true},
        {"users may read and list", L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},
        {"creator owner of what administrators create", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;GA;;;CO)", true},
        {"owner rights", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;OW)", true},
        {"everyone denied", L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", true},
        {"nobody at all", L"O:BAD:P", true},
        {"users may add files", L"O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)", false},
        {"users may add folders", L"O:BAD:(A;;FA;;;BA)(A;;0x4;;;BU)", false},
        {"users may write extended attributes", L"O:BAD:(A;;FA;;;BA)(A;;0x10;;;BU)", false},
        {"users may delete what is inside", L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", false},
        {"users may change attributes", L"O:BAD:(A;;FA;;;BA)(A;;0x100;;;BU)", false},
        {"users may delete it", L"O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", false},
        {"users may change permissions", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", false},
        {"users may take ownership", L"O:BAD:(A;;FA;;;BA)(A;;WO;;;BU)", false},
        {"users may write, generically", L"O:BAD:(A;;FA;;;BA)(A;;GW;;;BU)", false},
        {"users may change what is created inside", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;GA;;;BU)", false},
        {"authenticated users may modify", L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;AU)", false},
        {"everyone has full control", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;WD)", false},
        {"one user has full control", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1001)", false},
        {"owned by a user", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
        {"owned by users", L"O:BUD:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
        {"no owner", L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
        {"no access list", L"O:BA", false},
    };
    for (const auto& c : cases) {
        UniqueLocal descriptor;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            c.sddl, SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put()), nullptr))
            << c.what;
        EXPECT_EQ(IsAdminOnlyDescriptor(descriptor.Get()), c.adminOnly) << c.what;
    }
    // A null access list lets everyone do everything. Wine's SDDL reader makes an empty list of
    // "NO_ACCESS_CONTROL", so the descriptor is put together by hand.
    SECURITY_DESCRIPTOR nullList = {};
    BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof(administrators);
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    ASSERT_TRUE(::InitializeSecurityDescriptor(&nullList, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&nullList, administrators, FALSE));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&nullList, TRUE, nullptr, FALSE));
    EXPECT_FALSE(IsAdminOnlyDescriptor(&nullList)) << "a null access list";
    UniqueLocal folder;
    ASSERT_TRUE(BuildAdminOnlyDescriptor(AdminOnlyFor::Folder, folder));
    EXPECT_TRUE(IsAdminOnlyDescriptor(folder.Get())) << "what the program gives its folder";
}

struct Grant {
    std::wstring sid;
    ACCESS_MASK mask;
};

// The folder's owner and allowing entries as the system reports them.
bool ReadAccessList(const std::wstring& path, std::wstring& owner, std::vector<Grant>& grants) {
    PSID ownerSid = nullptr;
    PACL dacl = nullptr;
    UniqueLocal descriptor;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &ownerSid, nullptr, &dacl, nullptr,
                                reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put())) != ERROR_SUCCESS ||
        dacl == nullptr)
        return false;
    auto text = [](PSID sid) {
        UniqueLocal name;
        if (!::ConvertSidToStringSidW(sid, reinterpret_cast<LPWSTR*>(name.Put()))) return std::wstring();
        return std::wstring(static_cast<const wchar_t*>(name.Get()));
    };
    owner = text(ownerSid);
    grants.clear();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) return false;
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        grants.push_back({text(&allowed->SidStart), allowed->Mask});
    }
    return true;
}

bool IsRealFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Windows reports exactly SYSTEM and Administrators. Wine 8 keeps no access list on a file: it
// reports one made from the Unix mode (SYSTEM, the owner, and Everyone for the "other" bits), and
// always names the Wine user as owner. Either way nobody else may be granted anything, not even
// reading, which a folder made with the default security grants Everyone under Wine.
TEST(PrepareDownloadFolder, ANewFolderIsOpenToNobodyElse) {
    TempFolder folder;
    const std::wstring path = folder.File(L"download");
    UniqueHandle held;
    ASSERT_TRUE(PrepareDownloadFolder(path, FolderIdentity(), held));
    ASSERT_TRUE(IsRealFolder(path));
    std::wstring owner;
    std::vector<Grant> grants;
    ASSERT_TRUE(ReadAccessList(path, owner, grants));
    bool systemHasAll = false;
    for (const Grant& grant : grants) {
        const bool trusted = grant.sid == L"S-1-5-18" || grant.sid == L"S-1-5-32-544" || grant.sid == owner;
        EXPECT_TRUE(trusted) << Narrow(grant.sid) << " is granted " << std::hex << grant.mask;
        if (grant.sid == L"S-1-5-18" && (grant.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) systemHasAll = true;
    }
    EXPECT_TRUE(systemHasAll);
    EXPECT_EQ(ReadFileBytes(TempFolderWriteTo(path, L"update.xml", "manifest")), "manifest") << "the program can write there";
}

enum class Planted { Link, FileLink, OpenToEveryone, EveryoneMayWriteByMode, DefaultSecurity, File, TheRunsOwn, Nothing };

// What was moved out of the way of the folder at `path`: the names beside it that it was renamed to.
std::vector<std::wstring> MovedAside(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring prefix = path.substr(slash + 1) + L".old-";
    std::vector<std::wstring> moved;
    for (const std::wstring& name : FolderEntries(path.substr(0, slash)))
        if (name.compare(0, prefix.size(), prefix) == 0) moved.push_back(path.substr(0, slash + 1) + name);
    return moved;
}

bool EveryoneMayWrite(const std::wstring& path) {
    std::wstring owner;
    std::vector<Grant> grants;
    if (!ReadAccessList(path, owner, grants)) return false;
    for (const Grant& grant : grants)
        if (grant.sid == L"S-1-1-0" && (grant.mask & FILE_ADD_FILE) != 0) return true;
    return false;
}

// What stands at the download folder's path before the lookup: anything but a real folder of the
// program's own or the one this run made ready before is never entered: it is renamed aside,
// whole, and the folder made anew. Under Wine every folder is reported as owned by the Wine user,
// so a folder an earlier run made is moved aside too there; that such a folder keeps its files can
// only be seen on Windows.
TEST(PrepareDownloadFolder, WhatStandsInItsPlace) {
    const struct {
        const char* what;
        Planted planted;
        bool prepared;
        bool mayBeRefused;
    } cases[] = {
        // Wine 8 opens a Unix link as its target even when asked for the link, so it can neither
        // remove nor rename the link: there the preparation fails, and the link is not used.
        {"a link to a folder of the user's", Planted::Link, true, true},
        // The same with a link to a file: Wine shows it as the file it leads to in all but its name.
        {"a link to a file of the user's", Planted::FileLink, true, true},
        {"a folder everyone may write", Planted::OpenToEveryone, true, false},
        {"a folder everyone may write by its Unix mode", Planted::EveryoneMayWriteByMode, true, false},
        {"a folder made with the default security", Planted::DefaultSecurity, true, false},
        {"a file", Planted::File, true, false},
        {"the folder this run made ready before", Planted::TheRunsOwn, true, false},
        {"nothing", Planted::Nothing, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::wstring elsewhere = folder.File(L"precious");
        MakeFolder(elsewhere);
        MakeFile(elsewhere, L"keep.txt");
        const std::wstring path = folder.File(L"download");
        FolderIdentity own;
        UniqueHandle earlier;
        switch (c.planted) {
        case Planted::Link:
            ASSERT_TRUE(PlantFolderLink(path, elsewhere));
            break;
        case Planted::FileLink:
            ASSERT_TRUE(PlantLink(path, elsewhere + L"\\keep.txt", false));
            break;
        case Planted::OpenToEveryone:
            MakeFolder(path);
            MakeFile(path, L"bios_rom_8m.bin");
            ASSERT_TRUE(OpenToEveryone(path));
            break;
        case Planted::EveryoneMayWriteByMode:
            MakeFolder(path);
            MakeFile(path, L"bios_rom_8m.bin");
            ASSERT_TRUE(PlantFolderLink(path + L"\\planted", elsewhere));
            ASSERT_TRUE(RunUnixCommand(L"chmod 0777 '" + UnixPath(path) + L"'"));
            ASSERT_TRUE(EveryoneMayWrite(path));
            break;
        case Planted::DefaultSecurity:
            MakeFolder(path);
            MakeFile(path, L"bios_rom_8m.bin");
            break;
        case Planted::File:
            folder.Write(L"download", "not a folder");
            break;
        case Planted::TheRunsOwn:
            ASSERT_TRUE(PrepareDownloadFolder(path, FolderIdentity(), earlier));
            ASSERT_TRUE(ReadFolderIdentity(earlier.Get(), own));
            TempFolderWriteTo(path, L"update.xml", "manifest");
            break;
        case Planted::Nothing:
            break;
        }
        UniqueHandle held;
        const bool prepared = PrepareDownloadFolder(path, own, held);
        EXPECT_TRUE(prepared == c.prepared || (c.mayBeRefused && !prepared)) << "prepared: " << prepared;
        EXPECT_EQ(held.IsValid(), prepared);
        if (prepared) {
            EXPECT_TRUE(IsRealFolder(path));
            EXPECT_FALSE(FileExists(path + L"\\bios_rom_8m.bin")) << "nothing planted is left in it";
            FolderIdentity now;
            EXPECT_TRUE(ReadFolderIdentity(held.Get(), now));
            if (c.planted == Planted::TheRunsOwn) {
                EXPECT_EQ(now.fileId, own.fileId) << "the run's own folder is kept";
                EXPECT_EQ(ReadFileBytes(path + L"\\update.xml"), "manifest");
            }
            std::wstring owner;
            std::vector<Grant> grants;
            ASSERT_TRUE(ReadAccessList(path, owner, grants));
            for (const Grant& grant : grants)
                EXPECT_TRUE(grant.sid == L"S-1-5-18" || grant.sid == L"S-1-5-32-544" || grant.sid == owner)
                    << Narrow(grant.sid) << " is granted " << std::hex << grant.mask;
        }
        // A folder that was there is beside it under a fresh name, with everything in it.
        const std::vector<std::wstring> moved = MovedAside(path);
        const bool plantedFolder = c.planted == Planted::OpenToEveryone || c.planted == Planted::EveryoneMayWriteByMode ||
                                   c.planted == Planted::DefaultSecurity;
        if (plantedFolder) {
            ASSERT_EQ(moved.size(), 1u);
            EXPECT_EQ(ReadFileBytes(moved[0] + L"\\bios_rom_8m.bin"), "bytes") << "the folder was entered";
            if (c.planted == Planted::EveryoneMayWriteByMode) {
                EXPECT_TRUE(IsFolderLink(moved[0] + L"\\planted"));
            }
        } else if (c.planted == Planted::File) {
            ASSERT_EQ(moved.size(), 1u);
            EXPECT_EQ(ReadFileBytes(moved[0]), "not a folder") << "the file is kept whole";
        } else if ((c.planted == Planted::Link || c.planted == Planted::FileLink) && prepared) {
            ASSERT_EQ(moved.size(), 1u);
            EXPECT_NE(::GetFileAttributesW(moved[0].c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the link itself is moved";
        } else {
            EXPECT_TRUE(moved.empty());
        }
        EXPECT_EQ(ReadFileBytes(elsewhere + L"\\keep.txt"), "bytes") << "a link's target was entered";
        EXPECT_TRUE(IsRealFolder(elsewhere));
        EXPECT_FALSE(FileExists(elsewhere + L"\\bios_rom_8m.bin"));
    }
}

TEST(PrepareDownloadFolder, NoFolderWhereNoneCanBeMade) {
    TempFolder folder;
    UniqueHandle held;
    EXPECT_FALSE(PrepareDownloadFolder(L"", FolderIdentity(), held));
    EXPECT_FALSE(PrepareDownloadFolder(folder.File(L"absent\\download"), FolderIdentity(), held)) << "the parent is not made";
    EXPECT_FALSE(held.IsValid());
    EXPECT_FALSE(FileExists(folder.File(L"absent")));
}
}  // namespace

namespace {
// Who may move a folder on the download folder's way, told from its security descriptor: its owner
// and every entry that grants a right to rename it or what is in it, or to take those rights.
TEST(DownloadFolderAncestors, OnlyTheSystemMayMoveThem) {
    const wchar_t kUser[] = L"S-1-5-21-1-2-3-1001";
    const struct {
        const char* what;
        std::wstring sddl;
        bool safe;
    } cases[] = {
        // As Windows ships them: users may add entries, never remove or rename another's.
        {"a drive's root", L"O:S-1-5-80-956008885-3425701886-2041247211-2451939935-2346082806D:PAI(A;OICI;FA;;;BA)"
                           L"(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;0x1301bf;;;AU)(A;;0x4;;;AU)",
         true},
        {"ProgramData", L"O:SYD:PAI(A;OICIIO;FA;;;CO)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)",
         true},
        {"a folder administrators made", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
        {"everyone denied", L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", true},
        {"the system folder's owner may change it", std::wstring(L"O:BAD:(A;;FA;;;BA)(A;;FA;;;") + kUser + L")", true},
        // Hostile: any of these lets a user rename it, or something in it, and put a link there.
        {"users may delete it", L"O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", false},
        {"users may delete what is inside", L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", false},
        {"users may change permissions", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", false},
        {"users may take ownership", L"O:BAD:(A;;FA;;;BA)(A;;WO;;;BU)", false},
        {"users have every right, generically", L"O:BAD:(A;;FA;;;BA)(A;;GA;;;BU)", false},
        {"authenticated users may modify", L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;AU)", false},
        {"everyone has full control", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;WD)", false},
        {"another user has full control", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1002)", false},
        {"owned by another user", L"O:S-1-5-21-1-2-3-1002D:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
        {"owned by users", L"O:BUD:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
        {"creator owner, the owner a user", L"O:S-1-5-21-1-2-3-1002D:P(A;;FA;;;BA)(A;;FA;;;CO)", false},
        {"no owner", L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
        {"no access list", L"O:BA", false},
    };
    PSID systemOwner = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(kUser, &systemOwner));
    UniqueLocal ownerHolder(systemOwner);
    for (const auto& c : cases) {
        UniqueLocal descriptor;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            c.sddl.c_str(), SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put()), nullptr))
            << c.what;
        EXPECT_EQ(IsSafeAncestorDescriptor(descriptor.Get(), systemOwner), c.safe) << c.what;
    }
}

// The folders on the way as this machine has them. Wine names its own user as the owner of every
// file, the Windows folder's too, and shows the Unix mode's "other" bits as Everyone's rights: a
// folder everyone may write by its mode is one everyone may move.
TEST(DownloadFolderAncestors, AWayOthersMayChangeIsNamed) {
    const struct {
        const char* what;
        const wchar_t* parent;          // of the download folder, below the test's folder
        const wchar_t* openToEveryone;  // null: none
        bool parentIsLink;
        const wchar_t* named;  // what is named; null: nothing
    } cases[] = {
        {"nothing hostile", L"a\\b", nullptr, false, nullptr},
        {"the parent open to everyone", L"a\\b", L"a\\b", false, L"a\\b"},
        {"a grandparent open to everyone", L"a\\b", L"a", false, L"a"},
        {"the parent a link", L"a\\b", nullptr, true, L"a\\b"},
        {"the parent missing", L"a\\missing", nullptr, false, L"a\\missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        MakeFolder(folder.File(L"a"));
        MakeFolder(folder.File(L"elsewhere"));
        if (c.parentIsLink) {
            ASSERT_TRUE(PlantFolderLink(folder.File(c.parent), folder.File(L"elsewhere")));
        } else if (c.named == nullptr || c.openToEveryone != nullptr) {
            MakeFolder(folder.File(c.parent));
        }
        if (c.openToEveryone != nullptr) {
            ASSERT_TRUE(OpenToEveryone(folder.File(c.openToEveryone)));
        }
        const std::wstring named = FirstAncestorOthersCanMove(folder.File(c.parent) + L"\\download");
        EXPECT_EQ(Narrow(named), c.named != nullptr ? Narrow(folder.File(c.named)) : "");
    }
    EXPECT_EQ(FirstAncestorOthersCanMove(L"C:\\ProgramData\\MorvaneBiosUpgrade"), L"") << "the shipped setting";
}
}  // namespace
