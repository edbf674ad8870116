/*
 * Finds where the running program file is and which version it carries. FullProgramPath is the
 * base: ProgramFolder cuts the file name off its result, and SetProgramFolderCurrent hands that
 * folder to Windows. A failed path query travels up as an empty folder, then as false.
 */
#include "app/ProgramFolder.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

namespace {
// The longest path Windows has for a module.
constexpr DWORD kLongestPath = 32768;
}  // namespace

bool FullProgramPath(std::wstring& path) noexcept {
    // The buffer doubles from 260 up to the cap: 260, 520 and so on to 16640, then 32768, because
    // 33280 would pass it.
    for (DWORD size = MAX_PATH;; size = size * 2 < kLongestPath ? size * 2 : kLongestPath) {
        std::wstring buffer(size, L'\0');
        const DWORD length = ::GetModuleFileNameW(nullptr, &buffer[0], size);
        if (length == 0) return false;
        // A path that filled the buffer may have been cut.
        if (length < size) {
            buffer.resize(length);
            path = std::move(buffer);
            return true;
        }
        if (size == kLongestPath) return false;
    }
}

std::wstring ProgramFolder() {
    std::wstring folder;
    if (!FullProgramPath(folder)) return {};
    const size_t slash = folder.find_last_of(L'\\');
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
    // The fixed block is looked for by its signature in steps of four bytes; the bound keeps the
    // copy inside the resource.
    for (DWORD at = 0; bytes != nullptr && at + sizeof(VS_FIXEDFILEINFO) <= size; at += 4) {
        VS_FIXEDFILEINFO info;
        memcpy(&info, bytes + at, sizeof(info));
        if (info.dwSignature != 0xFEEF04BD) continue;
        return std::to_wstring(HIWORD(info.dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info.dwFileVersionMS)) +
               L"." + std::to_wstring(HIWORD(info.dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info.dwFileVersionLS));
    }
    return L"(unknown)";
}
