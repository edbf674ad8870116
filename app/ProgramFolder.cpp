#include "app/ProgramFolder.h"

#include <windows.h>

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::wstring folder(path, length);
    const size_t slash = folder.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash != 0) folder.erase(slash);
    return folder;
}

void SetProgramFolderCurrent() {
    const std::wstring folder = ProgramFolder();
    if (!folder.empty()) ::SetCurrentDirectoryW(folder.c_str());
}
