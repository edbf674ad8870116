#include <windows.h>

#include "platform/SystemLibrary.h"
#include "wizard/startup/BiosUpgradeApp.h"

namespace {
CBiosUpgradeApp theApp;
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Elevated and often started from a folder the user can write: DLLs come from the system
    // folder only, never from beside the program.
    RestrictDllSearchToSystemFolder();
    theApp.InitInstance();
    return theApp.m_exitCode;
}
