#include <windows.h>

#include "app/QuorvelApp.h"

namespace {
CQuorvelApp theApp;
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Elevated and often started from a folder the user can write: DLLs come from the system
    // folder only, never from beside the program.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    theApp.InitInstance();
    return 0;
}
