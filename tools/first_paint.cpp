// Times a wizard program from its start to its first page painted: starts it, watches for a
// visible window of its own holding a visible page, and stops the clock once neither has any part
// left to paint; then ends the program. scripts/bench.sh runs it for the real wizard and for a
// bare one-page wizard built beside it.
// Usage: first_paint.exe <key> <runs> <program> [argument]
// Prints "BENCH <key>_ms <value>" for each run, and "BENCH <key>_ws_mib <value>": the program's peak
// working set once painted, which is what a wizard costs here before it does anything.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Holders.h"
#include "tools/BenchSupport.h"

namespace {
struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindPage(HWND child, LPARAM raw) {
    auto* search = reinterpret_cast<Search*>(raw);
    wchar_t className[16] = {};
    ::GetClassNameW(child, className, 16);
    if (std::wstring(className) == L"#32770" && ::IsWindowVisible(child)) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindSheet(HWND window, LPARAM raw) {
    auto* search = reinterpret_cast<Search*>(raw);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != search->process || !::IsWindowVisible(window)) return TRUE;
    Search page = {process, nullptr};
    ::EnumChildWindows(window, &FindPage, reinterpret_cast<LPARAM>(&page));
    // Painted once shown and nothing is waiting to be painted, in the sheet or its page.
    if (page.found != nullptr && !::GetUpdateRect(window, nullptr, FALSE) &&
        !::GetUpdateRect(page.found, nullptr, FALSE)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Milliseconds to the first paint, or a negative number when it never came; the peak working set
// by then in `peakMib`.
double TimeOneStart(const std::wstring& program, const std::wstring& argument, double& peakMib) {
    std::wstring commandLine = L"\"" + program + L"\"" + (argument.empty() ? L"" : L" " + argument);
    const std::wstring folder = FolderOf(program);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    const double start = BenchSeconds();
    if (!::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return -1;
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    double painted = -1;
    while (BenchSeconds() - start < 30.0) {
        Search search = {info.dwProcessId, nullptr};
        ::EnumWindows(&FindSheet, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            painted = (BenchSeconds() - start) * 1000.0;
            PROCESS_MEMORY_COUNTERS counters = {};
            counters.cb = sizeof(counters);
            if (::GetProcessMemoryInfo(process.Get(), &counters, sizeof(counters)))
                peakMib = static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
            break;
        }
        if (::WaitForSingleObject(process.Get(), 1) != WAIT_TIMEOUT) break;
    }
    ::TerminateProcess(process.Get(), 0);
    ::WaitForSingleObject(process.Get(), 10000);
    return painted;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: first_paint <key> <runs> <program> [argument]\n");
        return 2;
    }
    const std::string key = argv[1];
    const int runs = std::atoi(argv[2]);
    const std::wstring program = BenchArgument(argv[3]);
    const std::wstring argument = argc > 4 ? BenchArgument(argv[4]) : std::wstring();
    bool allPainted = true;
    for (int run = 0; run < runs; ++run) {
        double peakMib = 0;
        const double ms = TimeOneStart(program, argument, peakMib);
        if (ms < 0) {
            allPainted = false;
            continue;
        }
        std::printf("BENCH %s_ms %.1f\n", key.c_str(), ms);
        if (peakMib > 0) std::printf("BENCH %s_ws_mib %.1f\n", key.c_str(), peakMib);
        std::fflush(stdout);
    }
    if (!allPainted) std::fprintf(stderr, "a start of %s never painted a page\n", argv[3]);
    return allPainted ? 0 : 1;
}
