// Test programs start like the wizard: COM on the main thread, common controls, and the
// application object with its profile under the "BiosUpgrade" registry key.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "domain/files/RunLog.h"
#include "platform/SystemLibrary.h"
#include "support/KeptEvidence.h"
#include "support/TempFolder.h"
#include "wizard/startup/BiosUpgradeApp.h"

namespace {
CBiosUpgradeApp g_testApp;

size_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    return ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
}

// A failed test's run logs: this program's own, and what the programs it started wrote to the
// machine's.
class KeepLogsOfFailedTests : public ::testing::EmptyTestEventListener {
public:
    explicit KeepLogsOfFailedTests(std::wstring ownLog)
        : m_ownLog(std::move(ownLog)), m_machineLog(RunLogFolder() + L"\\BiosUpgrade.log") {}
    void OnTestStart(const ::testing::TestInfo&) override { m_machineBefore = FileSize(m_machineLog); }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (!info.result()->Failed()) return;
        const std::string test = std::string(info.test_suite_name()) + "." + info.name();
        const std::string own = ReadFileBytes(m_ownLog);
        if (!own.empty()) KeepText(test, "the test program's run log", L"BiosUpgrade.log", own);
        const std::string machine = ReadFileBytes(m_machineLog);
        // All of it when it was cut to its bound meanwhile.
        if (machine.size() != m_machineBefore)
            KeepText(test, "the machine's run log since the test started", L"machine-BiosUpgrade.log",
                     machine.size() > m_machineBefore ? machine.substr(m_machineBefore) : machine);
    }

private:
    std::wstring m_ownLog;
    std::wstring m_machineLog;
    size_t m_machineBefore = 0;
};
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
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new KeepLogsOfFailedTests(logs.File(L"log\\BiosUpgrade.log")));
    const int result = RUN_ALL_TESTS();
    ::CoUninitialize();
    return result;
}
