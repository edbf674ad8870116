#include "support/ChildProcess.h"

#include <algorithm>

namespace {
struct InputJob {
    HANDLE pipe;
    std::string bytes;
};

// Writes the whole input, then closes the pipe so that the child reads its end.
DWORD WINAPI WriteInput(void* parameter) {
    InputJob* job = static_cast<InputJob*>(parameter);
    size_t done = 0;
    while (done < job->bytes.size()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(job->bytes.size() - done, 65536));
        if (!::WriteFile(job->pipe, job->bytes.data() + done, piece, &written, nullptr) || written == 0) break;
        done += written;
    }
    ::CloseHandle(job->pipe);
    delete job;
    return 0;
}

bool MakePipe(UniqueHandle& parentEnd, UniqueHandle& childEnd, bool childReads) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    parentEnd.Reset(childReads ? writeEnd : readEnd);
    childEnd.Reset(childReads ? readEnd : writeEnd);
    ::SetHandleInformation(parentEnd.Get(), HANDLE_FLAG_INHERIT, 0);
    return true;
}
}  // namespace

bool ChildProcess::Start(const std::wstring& program, const std::wstring& commandLine, const std::wstring& folder) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    m_outputRead.Reset(readEnd);
    UniqueHandle write(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    UniqueHandle errorWrite, inputWrite, inputRead;
    if (m_separateErrors && !MakePipe(m_errorRead, errorWrite, false)) return false;
    if (m_hasInput && !MakePipe(inputWrite, inputRead, true)) return false;

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = m_separateErrors ? errorWrite.Get() : writeEnd;
    startup.hStdInput = m_hasInput ? inputRead.Get() : ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info = {};
    std::wstring mutableLine = commandLine;
    if (!::CreateProcessW(program.c_str(), &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    m_process.Reset(info.hProcess);
    if (m_hasInput) {
        InputJob* job = new InputJob{inputWrite.Release(), m_input};
        m_inputWriter = ::CreateThread(nullptr, 0, WriteInput, job, 0, nullptr);
        if (m_inputWriter == nullptr) {
            ::CloseHandle(job->pipe);
            delete job;
        }
    }
    m_id = info.dwProcessId;
    return true;
}

namespace {
void Drain(const UniqueHandle& pipe, std::string& into) {
    if (!pipe) return;
    char buffer[4096];
    DWORD available = 0;
    while (::PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD read = 0;
        if (!::ReadFile(pipe.Get(), buffer, sizeof(buffer), &read, nullptr) || read == 0) break;
        into.append(buffer, read);
    }
}
}  // namespace

void ChildProcess::DrainOutput() {
    Drain(m_outputRead, m_output);
    Drain(m_errorRead, m_errors);
}

bool ChildProcess::Wait(DWORD milliseconds) {
    const DWORD start = ::GetTickCount();
    while (::WaitForSingleObject(m_process.Get(), 20) == WAIT_TIMEOUT) {
        DrainOutput();
        if (::GetTickCount() - start > milliseconds) return false;
    }
    DrainOutput();
    return true;
}

DWORD ChildProcess::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(m_process.Get(), &code);
    return code;
}

bool ChildProcess::Running() const { return m_process && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT; }

void ChildProcess::Kill() {
    if (Running()) {
        ::TerminateProcess(m_process.Get(), 1);
        // Ended at once on a healthy machine; the bound only keeps a broken one from holding the test.
        ::WaitForSingleObject(m_process.Get(), 60000);
    }
}

ChildProcess::~ChildProcess() {
    Kill();
    if (m_inputWriter != nullptr) {
        // The child has ended, so its end of the pipe is closed and the writer stops.
        ::WaitForSingleObject(m_inputWriter, 60000);
        ::CloseHandle(m_inputWriter);
    }
}

namespace {
struct WindowSearch {
    DWORD processId;
    std::wstring className;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    if (owner != search->processId || !::IsWindowVisible(hwnd)) return TRUE;
    wchar_t name[256] = {};
    ::GetClassNameW(hwnd, name, 256);
    if (search->className.empty() || search->className == name) search->found.push_back(hwnd);
    return TRUE;
}
}  // namespace

std::vector<HWND> FindProcessWindows(DWORD processId, const std::wstring& className) {
    WindowSearch search{processId, className, {}};
    ::EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForProcessBox(const ChildProcess& process, DWORD milliseconds) {
    HWND box = nullptr;
    WaitUntil([&] {
        const std::vector<HWND> windows = FindProcessWindows(process.Id(), L"#32770");
        box = windows.empty() ? nullptr : windows.front();
        return box != nullptr || !process.Running();
    }, milliseconds);
    return box;
}

std::wstring WindowText(HWND hwnd) {
    wchar_t text[4096] = {};
    ::SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

std::wstring TestProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    std::wstring folder(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    return folder.substr(0, folder.find_last_of(L'\\'));
}
