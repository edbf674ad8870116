// Runs one tool as the wizard does: from a windowed program with no console of its own, so a test
// can see what becomes of the run when this program ends in the middle of it.
//   tool_run_probe.exe <limit in ms | none> <tool path> <tool command line> <current folder>
//                      [record=<key below HKEY_CURRENT_USER that stands for HKEY_LOCAL_MACHINE>]
// Prints the run's result as fields once it is over. With "record=", the tool's process and job go
// into the machine's update record (the test's sandbox) before the tool runs, as the flash's do.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "domain/flashing/ToolRun.h"
#include "domain/files/RunLog.h"
#include "domain/records/UpdateRecord.h"
#include "platform/Holders.h"
#include "support/ProbeFields.h"

namespace {
class LastLineSink : public ToolRunSink {
public:
    explicit LastLineSink(bool record) : m_record(record) {}
    bool ToolStarting(const ToolStart& start) override {
        if (!m_record || SetFlashProcess(start.processId, start.startTime, start.jobName)) return true;
        m_notRecorded = TakeFailedCallText();
        return false;
    }
    std::wstring m_notRecorded = L"-";  // why the tool was not recorded, and so not run
    void OnChunk(const char* chunk) override { m_text += chunk; }
    // The last whole line the tool printed.
    std::wstring LastLine() const {
        const size_t end = m_text.rfind("\r\n");
        if (end == std::string::npos) return {};
        const size_t previous = m_text.rfind("\r\n", end == 0 ? 0 : end - 1);
        const size_t start = previous == std::string::npos || end == 0 ? 0 : previous + 2;
        return std::wstring(m_text.begin() + static_cast<long>(start), m_text.begin() + static_cast<long>(end));
    }

private:
    bool m_record;
    std::string m_text;
};
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    UniqueLocal list(reinterpret_cast<HLOCAL>(::CommandLineToArgvW(::GetCommandLineW(), &count)));
    wchar_t** arguments = static_cast<wchar_t**>(list.Get());
    if (arguments == nullptr || count < 5 || count > 6) return 2;
    const std::wstring limit = arguments[1];
    const DWORD limitMs = limit == L"none" ? kNoTimeLimit : std::wcstoul(limit.c_str(), nullptr, 10);
    const std::wstring record = count == 6 ? arguments[5] : L"";
    UniqueHKey machine;
    if (record.compare(0, 7, L"record=") == 0) {
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, record.substr(7).c_str(), 0, KEY_ALL_ACCESS, machine.Put()) !=
            ERROR_SUCCESS)
            return 3;
        ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine.Get());
    }
    LastLineSink sink(machine.IsValid());
    const ToolRunResult result = RunToolWithin(arguments[2], arguments[3], arguments[4], sink, limitMs);
    PrintField("started", result.started ? L"1" : L"0");
    PrintField("timedOut", result.timedOut ? L"1" : L"0");
    PrintField("exitCode", std::to_wstring(result.exitCode));
    PrintField("lastLine", sink.LastLine());
    PrintField("notRecorded", sink.m_notRecorded);
    std::fflush(stdout);
    return 0;
}
