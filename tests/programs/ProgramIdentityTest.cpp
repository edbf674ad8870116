// What Windows shows of the programs: the icon and the version resource read back from the built
// files, the manifest's version, and the wizard window's icons.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "Version.h"
#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"
#include "support/TempFolder.h"
#include "support/WizardDriver.h"
#include "wizard/sheet/BiosSheet.h"

namespace {
const struct Program {
    const wchar_t* file;
} kPrograms[] = {{L"BiosUpgrade.exe"}, {L"BiosPublish.exe"}};

// The built programs are looked for one level above the test program's folder, so moving either in
// the build tree breaks every test that opens them.
std::wstring BuiltProgram(const wchar_t* file) { return TestProgramFolder() + L"\\..\\" + file; }

// A string of the version resource's English (US), Unicode table.
std::wstring VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || value == nullptr) return L"(none)";
    return std::wstring(static_cast<const wchar_t*>(value));
}

#pragma pack(push, 2)
// With two-byte packing the entry is 14 bytes, as stored in the resource. Default alignment would
// pad it to 16 and every entry after the first would be read from the wrong offset.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// The sides of the images in the program file's first icon group (the one Explorer shows).
std::set<int> IconSizes(HMODULE module) {
    // A set, so images of one side at several colour depths count once.
    std::set<int> sides;
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    HGLOBAL loaded = found != nullptr ? ::LoadResource(module, found) : nullptr;
    const auto* bytes = loaded != nullptr ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
    const DWORD size = found != nullptr ? ::SizeofResource(module, found) : 0;
    // The group starts with three WORDs, the last of them the image count at offset 4. Anything
    // shorter than those 6 bytes gives an empty set.
    if (bytes == nullptr || size < 6) return sides;
    const WORD count = *reinterpret_cast<const WORD*>(bytes + 4);
    // The size check keeps a count larger than the resource from reading past its end. Eight
    // entries need 6 + 8 * 14 = 118 bytes.
    for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(GroupIconEntry) <= size; ++i) {
        const auto* entry = reinterpret_cast<const GroupIconEntry*>(bytes + 6 + i * sizeof(GroupIconEntry));
        // Each image is there too, and loads as an icon of its size.
        HRSRC image = ::FindResourceW(module, MAKEINTRESOURCEW(entry->id), RT_ICON);
        if (image == nullptr) continue;
        // The width is one byte and cannot hold 256, so the icon format stores that side as 0.
        sides.insert(entry->width == 0 ? 256 : entry->width);
    }
    return sides;
}

std::string ManifestText(HMODULE module) {
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    HGLOBAL loaded = found != nullptr ? ::LoadResource(module, found) : nullptr;
    const char* bytes = loaded != nullptr ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    // The resource is not null-terminated, so its length comes from SizeofResource.
    return bytes != nullptr ? std::string(bytes, ::SizeofResource(module, found)) : std::string();
}

TEST(ProgramIdentity, VersionResourceCarriesTheBuildsVersion) {
    for (const Program& program : kPrograms) {
        const std::wstring path = BuiltProgram(program.file);
        SCOPED_TRACE(Narrow(program.file));
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource";
        std::vector<BYTE> info(size);
        ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
        EXPECT_EQ(VersionString(info, L"FileVersion"), BIOS_VERSION_WIDE);
        EXPECT_EQ(VersionString(info, L"ProductVersion"), BIOS_VERSION_WIDE);
        EXPECT_EQ(VersionString(info, L"ProductName"), L"BIOS Upgrade");
        EXPECT_EQ(VersionString(info, L"OriginalFilename"), program.file);
        EXPECT_EQ(VersionString(info, L"CompanyName"), L"MORVANE");
        EXPECT_NE(VersionString(info, L"LegalCopyright"), L"(none)");
        EXPECT_NE(VersionString(info, L"FileDescription"), L"(none)");
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The root block "\\" holds the binary version numbers, which are separate from the
        // strings and could disagree with them. The pointer leads into info and is not freed.
        ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(BIOS_VERSION_MINOR, BIOS_VERSION_MAJOR)));
        EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(BIOS_VERSION_TWEAK, BIOS_VERSION_PATCH)));
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    }
}

TEST(ProgramIdentity, IconAtEverySizeWindowsUsesAndManifestVersion) {
    const std::set<int> expected = {16, 20, 24, 32, 40, 48, 64, 256};
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(Narrow(program.file));
        // Mapped as data, the program's resources can be read without running its code or loading
        // its imports.
        HMODULE module = ::LoadLibraryExW(BuiltProgram(program.file).c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr);
        // The sets must be equal, so an extra size fails as well as a missing one.
        EXPECT_EQ(IconSizes(module), expected);
        HICON small = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
        EXPECT_NE(small, nullptr);
        // Loaded without LR_SHARED, the icon belongs to the test and has to be destroyed.
        if (small != nullptr) ::DestroyIcon(small);
        const std::string manifest = ManifestText(module);
        // The search depends on the manifest's layout: the version in double quotes, one space,
        // then processorArchitecture. Reordering those attributes fails the test even when the
        // version is right.
        EXPECT_NE(manifest.find(std::string("version=\"") + BIOS_VERSION_TEXT + "\" processorArchitecture"),
                  std::string::npos)
            << manifest;
        ::FreeLibrary(module);
    }
}

// The width of an icon's colour image.
int IconWidth(HICON icon) {
    ICONINFO info = {};
    // GetIconInfo hands out new bitmaps that the caller must delete. A monochrome icon has no
    // colour bitmap, so its mask gives the width; no icon at all gives 0.
    if (icon == nullptr || !::GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap = {};
    ::GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

// The caption and the taskbar button (and so the message boxes the wizard owns) show the
// program's icon, each image at the size the system draws it.
TEST(ProgramIdentity, TheWizardWindowHasTheProgramsIcon) {
    RegistrySandbox registry;
    CBiosSheet sheet;
    HICON big = nullptr;
    HICON small = nullptr;
    int bigWidth = 0;
    int smallWidth = 0;
    // The icons are fetched and measured while the wizard's window exists. After RunWizard
    // returns, the handles are compared with null and the widths are plain numbers, so nothing
    // depends on the icons outliving the window. Cancel comes last because it ends the wizard.
    RunWizard(sheet, [&](WizardView& view) {
        big = reinterpret_cast<HICON>(::SendMessageW(view.Sheet(), WM_GETICON, ICON_BIG, 0));
        small = reinterpret_cast<HICON>(::SendMessageW(view.Sheet(), WM_GETICON, ICON_SMALL, 0));
        bigWidth = IconWidth(big);
        smallWidth = IconWidth(small);
        view.PressCancel();
    });
    EXPECT_NE(big, nullptr);
    EXPECT_NE(small, nullptr);
    // The expected sides come from the system metrics, not fixed numbers, since they follow the
    // display scale: 32 and 16 at 96 DPI.
    EXPECT_EQ(bigWidth, ::GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(smallWidth, ::GetSystemMetrics(SM_CXSMICON));
}

// The manifest asks for per-monitor awareness (version 2 where Windows has it).
TEST(ProgramIdentity, TheProgramIsAwareOfEachMonitorsScale) {
    using GetAwareness = int(WINAPI*)(HANDLE);
    using GetContext = HANDLE(WINAPI*)();
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    // Looked up at run time, because a static import would keep the test program from starting on
    // a Windows without these functions. There the test is skipped instead.
    auto getContext = reinterpret_cast<GetContext>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
    auto getAwareness = reinterpret_cast<GetAwareness>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
    if (getContext == nullptr || getAwareness == nullptr) GTEST_SKIP() << "the system has no per-monitor awareness";
    // The context is that of the thread running this test. The value 2 covers both versions of
    // per-monitor awareness, so the check does not tell them apart.
    EXPECT_EQ(getAwareness(getContext()), 2) << "DPI_AWARENESS_PER_MONITOR_AWARE";
}
}  // namespace
