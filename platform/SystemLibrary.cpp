#include "platform/SystemLibrary.h"

#include <string>

HMODULE LoadSystemLibrary(const wchar_t* dll) {
    HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
    // Windows 7 without the search-path update knows no such flag: name the system folder itself.
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(folder, length) + L"\\" + dll;
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC SystemLibraryFunction(const wchar_t* dll, const char* function) {
    // Loading an already loaded DLL only counts a reference; it is never freed, so the
    // function stays valid for the life of the process.
    HMODULE module = LoadSystemLibrary(dll);
    return module != nullptr ? ::GetProcAddress(module, function) : nullptr;
}

void RestrictDllSearchToSystemFolder() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    auto setDirectories = kernel != nullptr ? reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                            ::GetProcAddress(kernel, "SetDefaultDllDirectories")))
                                      : nullptr;
    if (setDirectories != nullptr && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    // Without it, at least the current folder leaves the search.
    ::SetDllDirectoryW(L"");
}
