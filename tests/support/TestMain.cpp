// Test programs start like the wizard: COM on the main thread, common controls, and the
// application object with its profile under the "BiosUpgrade" registry key.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "domain/files/RunLog.h"
#include "platform/SystemLibrary.h"
#include "support/TempFolder.h"
#include "wizard/startup/BiosUpgradeApp.h"

namespace {
CBiosUpgradeApp g_testApp;
}  // namespace

int main(int argc, char** argv) {
    RestrictDllSearchToSystemFolder();
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    ::CoInitialize(nullptr);
    g_testApp.SetRegistryKey(L"BiosUpgrade");
    // The wizard's run log goes to a folder of this program's, never to the machine's.
    TempFolder logs;
    RunLogTesting::SetFolder(logs.File(L"log"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    ::CoUninitialize();
    return result;
}
