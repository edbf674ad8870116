// How the update page keeps up with a tool that floods its output: the flash stand-in prints
// 100,000 lines as fast as it can, and this program measures the run's wall time, the longest gap
// between two lines reaching the output box, and the process's peak working set.
// Usage: flood_benchmark.exe [lines]
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "app/QuorvelApp.h"
#include "app/RunState.h"
#include "platform/FileBytes.h"
#include "platform/SystemFacts.h"
#include "support/ChildProcess.h"
#include "support/RegistrySandbox.h"
#include "support/StandInTablet.h"
#include "support/TempFolder.h"
#include "support/WizardDriver.h"

namespace {
CQuorvelApp g_app;
std::vector<LARGE_INTEGER>* g_lineTimes = nullptr;

// Sees every message sent to the user-interface thread's windows; notes when a line arrives.
LRESULT CALLBACK WatchLines(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == WM_TOOL_OUTPUT && g_lineTimes != nullptr) {
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        g_lineTimes->push_back(now);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

SIZE_T PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize;
}
}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    ::CoInitialize(nullptr);
    g_app.SetRegistryKey(L"BiosUpgrade");
    RegistrySandbox registry;
    TempFolder folder;
    StandInTablet tablet(folder.Path());
    if (!tablet.CopyTools()) {
        std::printf("the stand-in tools are not built\n");
        return 1;
    }
    tablet.Write({{"msdm", HexOfBytes(MsdmTable("ABCDE-FGHIJ-KLMNO-PQRST-UVWXY"))},
                  {"mode", "flood=" + std::to_string(lines)}});
    const std::string image(8 * 1024 * 1024, 'i');
    const std::wstring imagePath = folder.Write(L"bios_rom_8m.bin", image);
    SystemFacts::Testing::OnEndProcess([](UINT) {});
    SystemFacts::Testing::OnRestartRequest([](UINT, DWORD) { return false; });

    const SIZE_T peakBefore = PeakWorkingSet();
    std::vector<LARGE_INTEGER> times;
    times.reserve(static_cast<size_t>(lines) + 16);
    g_lineTimes = &times;
    HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &WatchLines, nullptr, ::GetCurrentThreadId());

    // The update page of a normal run whose image was just verified.
    CBiosSheet sheet;
    sheet.m_toolFolder = folder.Path();
    sheet.m_romPath = imagePath;
    sheet.m_verifiedImage = OpenSharedForReading(imagePath);
    sheet.m_stage = Stage::kUpdateFound;
    sheet.m_psh.nStartPage = static_cast<UINT>(sheet.GetPageIndex(&sheet.m_updatePage));
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    RunWizard(sheet, [&](WizardView& view) {
        HWND box = nullptr;
        WaitUntil([&] {
            for (HWND window : FindProcessWindows(::GetCurrentProcessId(), L"#32770"))
                if (window != view.Sheet() && ::GetDlgItem(window, IDNO) != nullptr) box = window;
            return box != nullptr || sheet.m_stage == Stage::kFailed;
        }, 3600000);
        ::QueryPerformanceCounter(&end);
        if (box != nullptr) ::SendMessageTimeoutW(::GetDlgItem(box, IDNO), BM_CLICK, 0, 0, SMTO_NORMAL, 5000, nullptr);
        WaitUntil([&] { return !sheet.UpdateRunning(); });
    });
    ::UnhookWindowsHookEx(hook);
    g_lineTimes = nullptr;

    double longestGapMs = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const double gap = 1000.0 * static_cast<double>(times[i].QuadPart - times[i - 1].QuadPart) /
                           static_cast<double>(frequency.QuadPart);
        if (gap > longestGapMs) longestGapMs = gap;
    }
    std::printf("lines asked for      %d\n", lines);
    std::printf("lines shown          %zu\n", times.size());
    std::printf("outcome              %s\n", sheet.m_stage == Stage::kImageWritten ? "written" : "failed");
    std::printf("wall time            %.1f s\n",
                static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
    std::printf("longest gap          %.0f ms\n", longestGapMs);
    std::printf("peak working set     %.1f MiB (%.1f MiB before the run)\n", PeakWorkingSet() / 1048576.0,
                peakBefore / 1048576.0);
    ::CoUninitialize();
    return 0;
}
