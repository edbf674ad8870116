#include "platform/SystemLibrary.h"

FARPROC SystemLibraryFunction(const wchar_t* dll, const char* function) {
    // Loading an already loaded DLL only counts a reference; it is never freed, so the
    // function stays valid for the life of the process.
    HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module != nullptr ? ::GetProcAddress(module, function) : nullptr;
}
