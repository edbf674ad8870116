// Stand-in flash programming tool: "fptw -f <image>" reads the image and "writes" it: the tablet's
// firmware becomes the image's MD5 and its product key is lost. Modes in the tablet file shape the
// run (see tests/support/StandInTablet.h); "powerloss" has the power fail halfway through the write.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/Holders.h"
#include "stand-ins/StandInTool.h"
#include "support/TempFolder.h"

namespace {
constexpr wchar_t kHoldOutput[] = L"--hold-output";
// The process a launcher hands the write to: "fptw --write <image>".
constexpr wchar_t kWrite[] = L"--write";
// How long a write waits for the power to go before it gives up as a failed flash.
constexpr DWORD kPowerCutWaitMs = 60000;

DWORD ModeNumber(const StandInTool& tool, const char* name) {
    return static_cast<DWORD>(std::strtoul(tool.ModeValue(name).c_str(), nullptr, 10));
}

// A process of our own that keeps our standard output open, says when it ends, and ends on its
// own after the mode's milliseconds. It is recorded before it runs, so that a test told by its
// signal that it runs finds it in the tablet file.
bool StartGrandchild(StandInTool& tool) {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = std::wstring(L"fptw ") + kHoldOutput + L" " + std::to_wstring(ModeNumber(tool, "grandchild"));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(self, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &info))
        return false;
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    tool.Record("fptw.grandchild", std::to_string(info.dwProcessId));
    ::ResumeThread(thread.Get());
    return true;
}

// A launcher that hands the write to a process of its own and ends at once, as some vendors'
// tools do: the writer has the launcher's output and goes on alone. It is recorded before it runs.
int HandTheWriteOn(StandInTool& tool, const std::wstring& image) {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = std::wstring(L"fptw ") + kWrite + L" \"" + image + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(self, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &info)) {
        Print("Error 9: the writer could not be started\r\n");
        return 1;
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    tool.Record("fptw.writer", std::to_string(info.dwProcessId));
    Print("The write goes on in process " + std::to_string(info.dwProcessId) + ".\r\n");
    ::ResumeThread(thread.Get());
    return 0;
}

// Reads standard input once: a tool asking "continue?" must see end-of-file, not wait.
void AskQuestion(StandInTool& tool) {
    Print("Continue? (Y/N) ");
    char answer[64];
    DWORD read = 0;
    if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), answer, sizeof(answer), &read, nullptr))
        tool.Record("fptw.stdin", "error");
    else
        tool.Record("fptw.stdin", read == 0 ? "eof" : std::string(answer, read));
    Print("\r\n");
}

// Writes through a handle value the test passed in; only an inherited handle takes it.
void TryHandle(StandInTool& tool) {
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ModeNumber(tool, "leak")));
    DWORD written = 0;
    const bool wrote = ::WriteFile(handle, "leaked", 6, &written, nullptr) != FALSE;
    tool.Record("fptw.leak", wrote ? "written" : "refused");
}

// Holds the run until a file named "gate" appears beside the tool, so a test can act while the
// tool is known to be running. Gives up after a while rather than hang a broken test.
void WaitAtGate(StandInTool& tool, bool quiet = false) {
    if (!quiet) Print("Waiting for the flash part...\r\n");
    tool.Signal("gate");
    const std::wstring gate = tool.Folder() + L"\\gate";
    for (int waited = 0; !FileExists(gate); waited += 20) {
        if (waited >= 60000) {
            tool.Record("fptw.gate", "timed out");
            return;
        }
        ::Sleep(20);
    }
    tool.Record("fptw.gate", "opened");
}

// A crash as a tool has one: a real access violation, and the process ended with its code as
// Windows ends it when no debugger is asked in.
void Crash(const StandInTool& tool) {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
    // The address comes from the mode ("crash" alone: 0), so the compiler cannot turn the write
    // into a trap of another kind.
    *reinterpret_cast<volatile int*>(static_cast<ULONG_PTR>(ModeNumber(tool, "crash"))) = 1;
}

// The erase has taken the key with it. Halfway through the write the power fails: the tablet file
// says so ("power=cut"), the simulated machine ends every program at once, and this one goes on
// "writing" until then, so no end of the run ever reaches the wizard.
int WriteUntilThePowerFails(StandInTool& tool, const std::string& image) {
    Print("Writing...\r\n");
    ::Sleep(ModeNumber(tool, "powerloss"));
    tool.Record("firmware", Md5OfBytes(image.substr(0, image.size() / 2)));
    tool.Record("power", "cut");
    ::Sleep(kPowerCutWaitMs);
    tool.Record("power", "stayed on");
    Print("Error 301: the write was to be cut short, but the power stayed on.\r\n");
    return 1;
}

// Text in the console's code page, as a console program prints it.
std::string InConsoleCodePage(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

// The write as a real flash tool prints it to a console: a rule of box-drawing characters and a
// word in the console's code page (437 in the tests: "Gr\x94\xE1e"; a Chinese system's tool speaks
// Chinese), lines ended by a line feed alone, and a percentage redrawn after a lone carriage
// return, every "pace" milliseconds (20 by default). "console=gate" holds the write at 40 %
// (nothing printed after the percentage), "console=fail" fails it at 70 %. False when the write
// fails.
bool WriteLikeAConsole(StandInTool& tool) {
    Print(InConsoleCodePage(std::wstring(40, L'\u2500')) + "\n");
    Print(InConsoleCodePage(::GetOEMCP() == 936 ? L"\u6620\u50CF\u5927\u5C0F: 8192 KB"
                                                : L"Gr\u00F6\u00DFe des Abbilds: 8192 KB") + "\n");
    for (int percent = 0; percent <= 100; percent += 10) {
        Print(std::string("\rWriting ") + (percent < 100 ? percent < 10 ? "  " : " " : "") + std::to_string(percent) + "%");
        if (percent == 40 && tool.ModeValue("console") == "gate") WaitAtGate(tool, true);
        if (percent == 70 && tool.ModeValue("console") == "fail") {
            Print("\nError 280: the flash part did not accept the write.\nPress any key to continue...");
            return false;
        }
        ::Sleep(tool.HasMode("pace") ? ModeNumber(tool, "pace") : 20);
    }
    Print("\n");
    return true;
}

void PrintFlood(DWORD lines) {
    std::string block;
    for (DWORD i = 1; i <= lines; ++i) {
        block += "Block " + std::to_string(i) + " written\r\n";
        if (block.size() >= 4000) {
            Print(block);
            block.clear();
        }
    }
    Print(block);
}
}  // namespace

int main() {
    StandInTool tool;
    const std::vector<std::wstring> arguments = tool.Arguments();
    if (arguments.size() == 3 && arguments[1] == kHoldOutput) {
        tool.Signal("grandchild");
        ::Sleep(static_cast<DWORD>(std::wcstoul(arguments[2].c_str(), nullptr, 10)));
        Print("Background task finished\r\n");
        return 0;
    }
    const bool writer = arguments.size() == 3 && arguments[1] == kWrite;
    if (!writer) {
        tool.Record("fptw.args", Narrow(::GetCommandLineW()));
        tool.Record("fptw.pid", std::to_string(::GetCurrentProcessId()));
        tool.Record("fptw.launches", std::to_string(std::strtoul(tool.Value("fptw.launches").c_str(), nullptr, 10) + 1));
        Print("Flash programming tool (stand-in) 1.0\r\n");
        if (tool.HasMode("handoff") && arguments.size() == 3 && arguments[1] == L"-f")
            return HandTheWriteOn(tool, arguments[2]);
    }
    if (arguments.size() != 3 || (arguments[1] != L"-f" && !writer)) {
        Print("Error 1: usage: fptw -f <image>\r\n");
        return 1;
    }
    tool.Record("fptw.image", Narrow(arguments[2]));
    const std::string image = ReadFileBytes(arguments[2]);
    if (!FileExists(arguments[2])) {
        Print("Error 7: cannot open the image file\r\n");
        return 1;
    }
    Print("Image size " + std::to_string(image.size()) + " bytes.\r\n");
    if (tool.HasMode("ask")) AskQuestion(tool);
    if (tool.HasMode("leak")) TryHandle(tool);
    Print("Erasing flash block 0x000000 - 0x7FFFFF... done\r\n");
    if (tool.HasMode("powerloss")) {
        tool.Record("msdm", "");
        return WriteUntilThePowerFails(tool, image);
    }
    if (tool.HasMode("gate")) WaitAtGate(tool);
    if (tool.HasMode("hang")) {
        // Printed first: once its process runs, all the tool will ever print is in the pipe.
        Print("Waiting for the flash part to answer...\r\n");
        if (tool.HasMode("grandchild")) StartGrandchild(tool);
        for (;;) ::Sleep(INFINITE);
    }
    if (tool.HasMode("crash")) Crash(tool);
    const bool console = tool.HasMode("console");
    if (console && !WriteLikeAConsole(tool)) {
        tool.Record("msdm", "");
        return 1;
    }
    if (tool.HasMode("counter")) {
        for (int percent = 10; percent <= 100; percent += 30) Print("Writing " + std::to_string(percent) + "%\r");
        Print("\n");
    }
    if (tool.HasMode("manylines"))
        for (int i = 1; i <= 60; ++i) Print("Programming block " + std::to_string(i) + " of 60\r\n");
    if (tool.HasMode("flood")) PrintFlood(ModeNumber(tool, "flood"));
    if (tool.HasMode("slow")) {
        Print("Writing...\r\n");
        ::Sleep(ModeNumber(tool, "slow"));
        Print("Writing done.\r\n");
    }
    if (tool.HasMode("erasefail")) {
        // The part was erased, the key with it, and then the write failed.
        tool.Record("msdm", "");
        Print("Error 281: programming failed at 0x100000.\r\n");
        return 1;
    }
    if (tool.HasMode("flashfail")) {
        Print("Error 280: the flash part did not accept the write.\r\n");
        return 1;
    }
    if (tool.HasMode("twothings")) {
        // Says it passed, then that the verify found the part wrong: the erase took the key.
        tool.Record("msdm", "");
        Print("FPT Operation Passed\r\n");
        Print("Error 290: the verify found a difference at 0x400000.\r\n");
        return 1;
    }
    Print("Verifying... done\r\n");
    tool.Record("firmware", Md5OfBytes(image));
    tool.Record("msdm", "");
    // The written firmware's release date, where the simulated machine reads it at the next start.
    const std::string dateFile = tool.Value("datefile");
    if (!dateFile.empty()) {
        const std::wstring path = Widen(dateFile);
        TempFolderWriteTo(path.substr(0, path.find_last_of(L'\\')), path.substr(path.find_last_of(L'\\') + 1),
                          tool.Value("newdate") + "\n");
    }
    if (console) Print("FPT Operation Passed\nPress any key to continue...");
    else Print(tool.HasMode("markercase") ? "FPT OPERATION PASSED\r\n" : "FPT Operation Passed\r\n");
    if (tool.HasMode("grandchild") && !tool.HasMode("hang") && StartGrandchild(tool)) {
        // Still running for a moment, so the reader is waiting on an empty pipe when we end.
        ::Sleep(300);
    }
    return 0;
}
