/*
 * Finds the folder the program runs from, can make it the current directory, and reads the
 * program's version from its own resources. Failing to get the path yields an empty folder or
 * false.
 */
#include "domain/files/ProgramFolder.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/ModulePath.h"

bool FullProgramPath(std::wstring& path) noexcept { return ModuleFilePath(path); }

std::wstring ProgramFolder() {
    std::wstring folder;
    if (!FullProgramPath(folder)) return {};
    const size_t slash = folder.find_last_of(L'\\');
    // The backslash goes with the file name: "C:\Tools\a.exe" gives "C:\Tools", so callers add
    // their own.
    if (slash != std::wstring::npos && slash != 0) folder.erase(slash);
    return folder;
}

bool SetProgramFolderCurrent() {
    const std::wstring folder = ProgramFolder();
    return !folder.empty() && ::SetCurrentDirectoryW(folder.c_str()) != FALSE;
}

std::wstring ProgramVersion() {
    // Read from the resource itself: the version library is not one the program may load.
    HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
    HGLOBAL loaded = found != nullptr ? ::LoadResource(nullptr, found) : nullptr;
    const auto* bytes = loaded != nullptr ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
    const DWORD size = found != nullptr ? ::SizeofResource(nullptr, found) : 0;
    // The bound is tested before the copy: with 52 bytes to the structure, a 60-byte resource is
    // tried at 0, 4 and 8.
    for (DWORD at = 0; bytes != nullptr && at + sizeof(VS_FIXEDFILEINFO) <= size; at += 4) {
        VS_FIXEDFILEINFO info;
        memcpy(&info, bytes + at, sizeof(info));
        if (info.dwSignature != 0xFEEF04BD) continue;
        return std::to_wstring(HIWORD(info.dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info.dwFileVersionMS)) +
               L"." + std::to_wstring(HIWORD(info.dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info.dwFileVersionLS));
    }
    return L"(unknown)";
}
