// Drives the real wizard through a whole update of the simulated tablet as a user would, without
// a display of one's own: Next on the welcome and offer pages, Yes to the restart question, and,
// after the restart that the program asks for, Finish on the continuation run's finish page. It
// has a picture taken of every page it sees and prints the finish page's text.
// Usage: simulation_driver.exe <program.exe> <picture folder>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "resources/resource.h"

namespace {
std::wstring g_pictures;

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
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Utf8(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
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

// Waits for the page that holds the control and a text in it, then lets it settle and takes its picture.
HWND ShowPage(HWND wizard, int controlId, const wchar_t* picture, DWORD milliseconds) {
    HWND page = nullptr;
    if (!WaitFor([&] { return (page = PageWith(wizard, controlId)) != nullptr; }, milliseconds)) return nullptr;
    WaitFor([&] { return !Text(::GetDlgItem(page, controlId)).empty(); }, 5000);
    ::Sleep(700);
    ::RedrawWindow(wizard, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ::Sleep(300);
    Picture(picture);
    return page;
}

int Fail(const char* what) {
    Say(std::string("simulation stopped: ") + what);
    return 1;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return Fail("usage: simulation_driver.exe <program.exe> <picture folder>");
    g_pictures = argv[2];
    const std::wstring program = argv[1];

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started))
        return Fail("the program did not start");
    ::CloseHandle(started.hThread);
    const DWORD normalRun = started.dwProcessId;

    HWND wizard = nullptr;
    if (!WaitFor([&] { return (wizard = Find(0).wizard) != nullptr; }, 60000)) return Fail("no wizard");
    BringIntoView(wizard);
    if (!ShowPage(wizard, IDC_WELCOME_ATTENTION, L"01-welcome", 30000)) return Fail("no welcome page");
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    if (!ShowPage(wizard, IDC_NEW_BIOS_DESC, L"02-offer", 60000)) return Fail("no offer: the lookup ended early");
    ::PostMessageW(wizard, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    HWND update = ShowPage(wizard, IDC_TOOL_OUTPUT, L"03-update", 60000);
    if (update == nullptr) return Fail("no update page: the download ended early");
    HWND question = nullptr;
    if (!WaitFor([&] { return (question = Find(0).question) != nullptr; }, 120000))
        return Fail("no restart question: the flash ended early");
    ::Sleep(700);
    Picture(L"04-restart-question");
    Say("question: " + Utf8(Text(::GetDlgItem(question, 0xFFFF))));
    ::SendMessageTimeoutW(::GetDlgItem(question, IDYES), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);

    // The program asks for the restart; the system ends it and, at the next logon, starts the
    // continuation from its run-once entry.
    ::WaitForSingleObject(started.hProcess, 60000);
    ::CloseHandle(started.hProcess);
    Say("restart: the normal run has ended");
    HWND continuation = nullptr;
    if (!WaitFor([&] { return (continuation = Find(normalRun).wizard) != nullptr; }, 120000))
        return Fail("no continuation run after the restart");
    BringIntoView(continuation);
    HWND finish = ShowPage(continuation, IDC_RESULT, L"05-finish", 120000);
    if (finish == nullptr) return Fail("no finish page in the continuation run");
    Say("finish: " + Utf8(Text(::GetDlgItem(finish, IDC_RESULT))));
    ::PostMessageW(continuation, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    return 0;
}
