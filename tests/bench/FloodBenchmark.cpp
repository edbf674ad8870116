// How the update page keeps up with a tool that floods its output: the flash stand-in prints
// 100,000 lines as fast as it can, and this program measures the run's wall time, the longest gap
// between two arrivals of lines in the output box, and the process's peak working set; against
// it, the same stand-in writing the same lines to a file.
// Usage: flood_benchmark.exe [lines]
// Ends with lines "BENCH <key> <number>" for scripts: flood_lines_shown, flood_gap_ms,
// flood_peak_ws_mib, flood_wall_s, flood_file_s, image_mib, and what the process had reached
// before the page started (flood_start_ws_mib) and when the first line arrived
// (flood_first_line_ws_mib), so a reader sees how much of the peak is the page's own.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/FileBytes.h"
#include "platform/Holders.h"
#include "platform/SystemFacts.h"
#include "support/ChildProcess.h"
#include "support/PowerSupply.h"
#include "support/RegistrySandbox.h"
#include "support/StandInTablet.h"
#include "support/TempFolder.h"
#include "support/WizardDriver.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/Messages.h"
#include "wizard/sheet/UpdateRun.h"
#include "wizard/startup/BiosUpgradeApp.h"

namespace {
CBiosUpgradeApp g_app;
constexpr int kImageMiB = 8;

SIZE_T PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize;
}

double Seconds(LONGLONG ticks) {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Arrivals of lines in the output box, as the user-interface thread receives them.
struct Arrivals {
    size_t lines = 0;
    double longestGapMs = 0;
    LONGLONG last = 0;
    SIZE_T peakAtFirst = 0;
};
Arrivals* g_arrivals = nullptr;

// Sees every message sent to the user-interface thread's windows; a line message may carry
// several lines, each ending with CR LF.
LRESULT CALLBACK WatchLines(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == WM_TOOL_OUTPUT && g_arrivals != nullptr && message->lParam != 0) {
        const LONGLONG now = Now();
        Arrivals& seen = *g_arrivals;
        if (seen.lines == 0) seen.peakAtFirst = PeakWorkingSet();
        if (seen.last != 0) seen.longestGapMs = std::max(seen.longestGapMs, 1000.0 * Seconds(now - seen.last));
        seen.last = now;
        for (const wchar_t* c = reinterpret_cast<const wchar_t*>(message->lParam); *c != L'\0'; ++c)
            if (c[0] == L'\r' && c[1] == L'\n') ++seen.lines;
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// The image the stand-in reads, written a piece at a time so this program never holds it.
std::wstring WriteImage(const TempFolder& folder) {
    const std::wstring path = folder.File(L"bios_rom_8m.bin");
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    const std::string piece(1024 * 1024, 'i');
    for (int i = 0; file && i < kImageMiB; ++i) {
        DWORD written = 0;
        ::WriteFile(file.Get(), piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
    }
    return path;
}

// The same stand-in and lines with its output going to a file in a folder of our own; the
// seconds from its start to its end, negative when it could not run.
double FloodToFile(const std::wstring& toolFolder, const std::wstring& imagePath) {
    TempFolder outputFolder;
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    UniqueHandle output(::CreateFileW(outputFolder.File(L"fptw-output.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) return -1;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output.Get();
    startup.hStdError = output.Get();
    std::wstring commandLine = L"fptw -f \"" + imagePath + L"\"";
    const std::wstring program = toolFolder + L"\\fptw.exe";
    PROCESS_INFORMATION info = {};
    const LONGLONG start = Now();
    if (!::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, toolFolder.c_str(),
                          &startup, &info))
        return -1;
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    ::WaitForSingleObject(process.Get(), INFINITE);
    return Seconds(Now() - start);
}
}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    ::CoInitialize(nullptr);
    g_app.SetRegistryKey(L"BiosUpgrade");
    // The flash looks at the battery once more: a machine without one must not stop it.
    if (!SetMachinePower(true, 80)) {
        std::printf("no battery: run through tests/support/with-power-supply.sh (scripts/bench.sh does)\n");
        return 1;
    }
    RegistrySandbox registry;
    TempFolder folder;
    StandInTablet tablet(folder.Path());
    if (!tablet.CopyTools()) {
        std::printf("the stand-in tools are not built\n");
        return 1;
    }
    const TabletState tabletState = {{"msdm", HexOfBytes(MsdmTable("ABCDE-FGHIJ-KLMNO-PQRST-UVWXY"))},
                                     {"mode", "flood=" + std::to_string(lines)}};
    tablet.Write(tabletState);
    const std::wstring imagePath = WriteImage(folder);
    const double fileSeconds = FloodToFile(folder.Path(), imagePath);
    tablet.Write(tabletState);  // the flash to the file took the product key
    SystemFacts::Testing::OnRestartRequest([](UINT, DWORD) { return false; });

    const SIZE_T peakBefore = PeakWorkingSet();
    Arrivals arrivals;
    g_arrivals = &arrivals;
    HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &WatchLines, nullptr, ::GetCurrentThreadId());

    // The update page of a normal run whose image was just verified.
    CBiosSheet sheet;
    sheet.Run().settings.toolFolder = folder.Path();
    sheet.Run().settings.romPath = imagePath;
    sheet.Run().verifiedImage = OpenSharedForReading(imagePath);
    sheet.Run().stage = Stage::kUpdateFound;
    sheet.m_psh.nStartPage = static_cast<UINT>(sheet.GetPageIndex(&sheet.m_updatePage));
    const LONGLONG start = Now();
    LONGLONG end = start;
    RunWizard(sheet, [&](WizardView& view) {
        HWND box = nullptr;
        WaitUntil([&] {
            for (HWND window : FindProcessWindows(::GetCurrentProcessId(), L"#32770"))
                if (window != view.Sheet() && ::GetDlgItem(window, IDNO) != nullptr) box = window;
            return box != nullptr || sheet.Run().stage == Stage::kFailed;
        }, 3600000);
        end = Now();
        if (box != nullptr) ::SendMessageTimeoutW(::GetDlgItem(box, IDNO), BM_CLICK, 0, 0, SMTO_NORMAL, 5000, nullptr);
        WaitUntil([&] { return !sheet.UpdateRunning(); });
    });
    ::UnhookWindowsHookEx(hook);
    g_arrivals = nullptr;
    const double wallSeconds = Seconds(end - start);
    const double peakMiB = PeakWorkingSet() / 1048576.0;

    std::printf("lines asked for      %d\n", lines);
    std::printf("lines shown          %zu\n", arrivals.lines);
    std::printf("outcome              %s\n", sheet.Run().stage == Stage::kImageWritten ? "written" : "failed");
    std::printf("wall time            %.1f s\n", wallSeconds);
    std::printf("to a file instead    %.1f s\n", fileSeconds);
    std::printf("longest gap          %.1f ms\n", arrivals.longestGapMs);
    std::printf("peak working set     %.1f MiB (%.1f MiB before the page, %.1f MiB at the first line)\n", peakMiB,
                peakBefore / 1048576.0, arrivals.peakAtFirst / 1048576.0);
    std::printf("BENCH flood_lines_shown %zu\n", arrivals.lines);
    std::printf("BENCH flood_gap_ms %.1f\n", arrivals.longestGapMs);
    std::printf("BENCH flood_peak_ws_mib %.1f\n", peakMiB);
    std::printf("BENCH flood_wall_s %.2f\n", wallSeconds);
    std::printf("BENCH flood_file_s %.2f\n", fileSeconds);
    std::printf("BENCH image_mib %d\n", kImageMiB);
    std::printf("BENCH flood_start_ws_mib %.1f\n", peakBefore / 1048576.0);
    std::printf("BENCH flood_first_line_ws_mib %.1f\n", arrivals.peakAtFirst / 1048576.0);
    ::CoUninitialize();
    return sheet.Run().stage == Stage::kImageWritten && fileSeconds >= 0 ? 0 : 1;
}
