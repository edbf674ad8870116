#pragma once
// Functions of system DLLs that are not on Windows' list of known DLLs. The program runs elevated,
// often from a folder the user can write, and the loader looks for a statically imported DLL in
// the program's folder first; these are loaded by name from the system folder only, instead.
#include <windows.h>

// The DLL from the system folder, or null.
HMODULE LoadSystemLibrary(const wchar_t* dll);

// Called first thing: every later load by bare name searches the system folder only. On
// systems that cannot do that, the current folder is at least taken out of the search.
void RestrictDllSearchToSystemFolder();

// The function, or null when the DLL or the function is not there. The DLL stays loaded.
FARPROC SystemLibraryFunction(const wchar_t* dll, const char* function);

template <class Function>
Function SystemFunction(const wchar_t* dll, const char* function) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(SystemLibraryFunction(dll, function)));
}
