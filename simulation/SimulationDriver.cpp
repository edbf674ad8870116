// Drives the real wizard through a whole update of the simulated tablet as a user would, without
// a display of one's own: Next on the welcome and offer pages, Yes to the restart question, and,
// after the restart that the program asks for, Finish on the continuation run's finish page. It
// has a picture taken of every page it sees and prints the welcome and finish pages' texts.
// Usage: simulation_driver.exe <program.exe> <picture folder>
//        simulation_driver.exe --until-power-cut <program.exe> <picture folder>
//            Next, Next, and the flash that the power cut ends: this driver ends with the machine.
//        simulation_driver.exe --flash-fails <program.exe> <picture folder>
//            Next, Next, and the flash that the tool gives up: its error on the update page, then
//            the failure page, whose texts it prints, and Finish.
//        simulation_driver.exe --after-power-cut <picture folder> <lines file>
//            At the tablet's next start, the wizard that the run-once entry started, to its finish
//            page. Started by the machine itself, so its lines go to the file, "driver: ended" last.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "resources/resource.h"

namespace {
std::wstring g_pictures;
// Where the lines go when nobody reads this program's output.
FILE* g_lines = nullptr;

template <class Condition>
bool WaitFor(Condition condition, DWORD milliseconds) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > milliseconds) return false;
        ::Sleep(50);
    }
    return true;
}

std::wstring Text(HWND window) {
    wchar_t text[4096] = {};
    ::SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

void Say(const std::string& line) {
    FILE* out = g_lines != nullptr ? g_lines : stdout;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

std::string Utf8(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
}

// A text on one line: its line breaks as \n, as the string tables write them.
std::string OneLine(const std::wstring& text) {
    std::wstring line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        if (text[i] == L'\n' || text[i] == L'\r') line += L"\\n";
        else if (text[i] == L'\\') line += L"\\\\";
        else line += text[i];
    }
    return Utf8(line);
}

bool IsProgramProcess(DWORD processId) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == processId) found = _wcsicmp(entry.szExeFile, L"BiosUpgrade.exe") == 0;
    ::CloseHandle(snapshot);
    return found;
}

struct Search {
    DWORD exceptProcess;
    HWND wizard;
    HWND question;
};

BOOL CALLBACK Look(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (wcscmp(name, L"#32770") != 0 || !::IsWindowVisible(window) || process == search->exceptProcess ||
        !IsProgramProcess(process))
        return TRUE;
    if (::GetDlgItem(window, IDYES) != nullptr) search->question = window;
    else if (::SendMessageW(window, PSM_GETTABCONTROL, 0, 0) != 0) search->wizard = window;
    return TRUE;
}

Search Find(DWORD exceptProcess) {
    Search search = {exceptProcess, nullptr, nullptr};
    ::EnumWindows(&Look, reinterpret_cast<LPARAM>(&search));
    return search;
}

// The wizard's current page when it holds the control.
HWND PageWith(HWND wizard, int controlId) {
    HWND page = reinterpret_cast<HWND>(::SendMessageW(wizard, PSM_GETCURRENTPAGEHWND, 0, 0));
    if (page == nullptr) return nullptr;
    HWND control = ::GetDlgItem(page, controlId);
    return control != nullptr && ::IsWindowVisible(control) ? page : nullptr;
}

// A picture of the screen as it is now, taken by the simulation's script: it sees the request
// on this program's output and answers with a file once the picture is saved.
void Picture(const wchar_t* name) {
    Say("picture: " + Utf8(name));
    const std::wstring done = g_pictures + L"\\" + name + L".done";
    WaitFor([&] { return ::GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 20000);
    ::DeleteFileW(done.c_str());
}

// Away from the screen's edge, so the picture shows the window's frame and title too.
void BringIntoView(HWND window) {
    ::SetWindowPos(window, nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Waits for the page that holds the control and a text in it, then lets it settle and takes its
// picture when it has a name.
HWND ShowPage(HWND wizard, int controlId, const wchar_t* picture, DWORD milliseconds) {
    HWND page = nullptr;
    if (!WaitFor([&] { return (page = PageWith(wizard, controlId)) != nullptr; }, milliseconds)) return nullptr;
    WaitFor([&] { return !Text(::GetDlgItem(page, controlId)).empty(); }, 5000);
    ::Sleep(700);
    if (picture == nullptr) return page;
    ::RedrawWindow(wizard, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ::Sleep(300);
    Picture(picture);
    return page;
}

int Fail(const char* what) {
    Say(std::string("simulation stopped: ") + what);
    return 1;
}

// Picture names: the whole update's own, or those of the update finished after a power cut.
struct Pictures {
    const wchar_t* welcome;
    const wchar_t* offer;
    const wchar_t* update;
    const wchar_t* question;
    const wchar_t* finish;
};
const Pictures kWholeUpdate = {L"01-welcome", L"02-offer", L"03-update", L"04-restart-question", L"05-finish"};
const Pictures kAfterPowerCut = {L"pl-01-welcome", L"pl-02-offer", L"pl-03-update", L"pl-04-restart-question",
                                 L"pl-05-finish"};

HWND FindWizard(DWORD exceptProcess, DWORD milliseconds) {
    HWND wizard = nullptr;
    if (!WaitFor([&] { return (wizard = Find(exceptProcess).wizard) != nullptr; }, milliseconds)) return nullptr;
    BringIntoView(wizard);
    return wizard;
}

// From the welcome page of a wizard that shows it to the continuation run's finish page.
int DriveUpdate(HWND wizard, HANDLE run, const Pictures& pictures) {
    DWORD runProcess = 0;
    ::GetWindowThreadProcessId(wizard, &runProcess);
    HWND welcome = ShowPage(wizard, IDC_WELCOME_ATTENTION, pictures.welcome, 30000);
    if (welcome == nullptr) return Fail("no welcome page");
    Say("welcome: " + OneLine(Text(::GetDlgItem(welcome, IDC_WELCOME_ATTENTION))));
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    if (!ShowPage(wizard, IDC_NEW_BIOS_DESC, pictures.offer, 60000)) return Fail("no offer: the lookup ended early");
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    if (!ShowPage(wizard, IDC_TOOL_OUTPUT, pictures.update, 60000)) return Fail("no update page: the download ended early");
    HWND question = nullptr;
    if (!WaitFor([&] { return (question = Find(0).question) != nullptr; }, 120000))
        return Fail("no restart question: the flash ended early");
    ::Sleep(700);
    Picture(pictures.question);
    Say("question: " + Utf8(Text(::GetDlgItem(question, 0xFFFF))));
    ::SendMessageTimeoutW(::GetDlgItem(question, IDYES), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);

    // The program asks for the restart; the system ends it and, at the next logon, starts the
    // continuation from its run-once entry.
    ::WaitForSingleObject(run, 60000);
    Say("restart: the run has ended");
    HWND continuation = FindWizard(runProcess, 120000);
    if (continuation == nullptr) return Fail("no continuation run after the restart");
    HWND finish = ShowPage(continuation, IDC_RESULT, pictures.finish, 120000);
    if (finish == nullptr) return Fail("no finish page in the continuation run");
    Say("finish: " + Utf8(Text(::GetDlgItem(finish, IDC_RESULT))));
    ::PostMessageW(continuation, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    return 0;
}

bool StartProgram(const std::wstring& program, PROCESS_INFORMATION& started) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started))
        return false;
    ::CloseHandle(started.hThread);
    return true;
}

int WholeUpdate(const std::wstring& program) {
    PROCESS_INFORMATION started = {};
    if (!StartProgram(program, started)) return Fail("the program did not start");
    HWND wizard = FindWizard(0, 60000);
    const int result = wizard != nullptr ? DriveUpdate(wizard, started.hProcess, kWholeUpdate) : Fail("no wizard");
    ::CloseHandle(started.hProcess);
    return result;
}

// Next on the welcome and offer pages, no pictures taken: the update page, or null once it has
// said which page did not come.
HWND NextToTheUpdatePage(HWND wizard) {
    if (!ShowPage(wizard, IDC_WELCOME_ATTENTION, nullptr, 30000)) {
        Fail("no welcome page");
        return nullptr;
    }
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    if (!ShowPage(wizard, IDC_NEW_BIOS_DESC, nullptr, 60000)) {
        Fail("no offer: the lookup ended early");
        return nullptr;
    }
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    HWND update = ShowPage(wizard, IDC_TOOL_OUTPUT, nullptr, 60000);
    if (update == nullptr) Fail("no update page: the download ended early");
    return update;
}

// Up to the flash, which the power cut ends, this driver with it. Returns only when it did not come.
int UntilPowerCut(const std::wstring& program) {
    PROCESS_INFORMATION started = {};
    if (!StartProgram(program, started)) return Fail("the program did not start");
    HWND wizard = FindWizard(0, 60000);
    if (wizard == nullptr) return Fail("no wizard");
    if (NextToTheUpdatePage(wizard) == nullptr) return 1;
    Say("flash: under way, waiting for the power cut");
    // The flash tool holds its write for a minute before it gives up.
    const DWORD ended = ::WaitForSingleObject(started.hProcess, 120000);
    ::CloseHandle(started.hProcess);
    if (ended == WAIT_OBJECT_0) return Fail("the wizard ended before the power was cut");
    if (Find(0).question != nullptr) return Fail("the flash was not cut short: the restart question came");
    return Fail("the power was not cut");
}

// Up to the failure page of a flash whose tool gives up, and Finish there.
int UntilFlashFails(const std::wstring& program) {
    PROCESS_INFORMATION started = {};
    if (!StartProgram(program, started)) return Fail("the program did not start");
    HWND wizard = FindWizard(0, 60000);
    if (wizard == nullptr) return Fail("no wizard");
    HWND update = NextToTheUpdatePage(wizard);
    if (update == nullptr) return 1;
    // The tool's error stays on the update page a moment before the wizard moves on.
    if (WaitFor([&] { return Text(::GetDlgItem(update, IDC_TOOL_OUTPUT)).find(L"Error 280") != std::wstring::npos; },
                120000))
        Picture(L"fl-03-update");
    HWND finish = ShowPage(wizard, IDC_RESULT, L"fl-05-finish", 60000);
    if (finish == nullptr) return Fail("no finish page after the failed flash");
    Say("finish: " + Utf8(Text(::GetDlgItem(finish, IDC_RESULT))));
    Say("detail: " + OneLine(Text(::GetDlgItem(finish, IDC_RESULT_DETAIL))));
    Say(std::string("icon: ") + (::IsWindowVisible(::GetDlgItem(finish, IDC_RESULT_ICON)) ? "shown" : "NOT shown"));
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    const DWORD ended = ::WaitForSingleObject(started.hProcess, 60000);
    ::CloseHandle(started.hProcess);
    return ended == WAIT_OBJECT_0 ? 0 : Fail("the wizard did not end at Finish");
}

// The wizard that the run-once entry starts at the next logon, once the power is back.
int AfterPowerCut() {
    HWND wizard = FindWizard(0, 120000);
    if (wizard == nullptr) return Fail("no wizard at the start after the power cut");
    DWORD process = 0;
    ::GetWindowThreadProcessId(wizard, &process);
    HANDLE run = ::OpenProcess(SYNCHRONIZE, FALSE, process);
    if (run == nullptr) return Fail("the wizard's process cannot be waited for");
    const int result = DriveUpdate(wizard, run, kAfterPowerCut);
    ::CloseHandle(run);
    return result;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--after-power-cut" && argc == 4) {
        g_pictures = argv[2];
        g_lines = _wfopen(argv[3], L"a");
        if (g_lines == nullptr) return 1;
        const int result = AfterPowerCut();
        Say("driver: ended");
        std::fclose(g_lines);
        return result;
    }
    if (mode == L"--until-power-cut" && argc == 4) {
        g_pictures = argv[3];
        return UntilPowerCut(argv[2]);
    }
    if (mode == L"--flash-fails" && argc == 4) {
        g_pictures = argv[3];
        return UntilFlashFails(argv[2]);
    }
    if (argc == 3 && mode.compare(0, 2, L"--") != 0) {
        g_pictures = argv[2];
        return WholeUpdate(argv[1]);
    }
    return Fail("usage: simulation_driver.exe [--until-power-cut|--flash-fails] <program.exe> <picture folder> | "
                "--after-power-cut <picture folder> <lines file>");
}
