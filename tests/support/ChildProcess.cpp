/*
 * Starts programs and shell commands for tests, collects what they write and finds their windows.
 * Both kinds of start go through StartUntilItRuns, which arms a mark, makes one start and waits
 * for the mark; a child that ends without it is taken as lost by Wine and started again, up to
 * three times. A ChildProcess writes into pipes that have to be drained during each wait, since a
 * full pipe would block the child. A ShellRun has no usable process handle, so its end and its
 * result are read from a status file.
 */
#include "support/ChildProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "domain/files/RunLog.h"
#include "stand-ins/TabletFile.h"
#include "support/UserPlanted.h"

namespace {
// Belongs to the writer thread once that has started: WriteInput closes the pipe and deletes the
// job.
struct InputJob {
    HANDLE pipe;
    std::string bytes;
};

// Writes the whole input, then closes the pipe so that the child reads its end.
DWORD WINAPI WriteInput(void* parameter) {
    InputJob* job = static_cast<InputJob*>(parameter);
    size_t done = 0;
    // Runs on its own thread because a write blocks while the pipe is full, and the parent must go
    // on draining output meanwhile. An input of 150000 bytes goes as 65536, 65536 and 18928. A
    // failed write, as when the child has closed its end, stops the loop.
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
    // Both ends are made inheritable and the parent's end is then taken back. If the child
    // inherited the writing end of its own input, it would never read the end of that input.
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

bool ChildProcess::StartOnce(const std::wstring& program, const std::wstring& commandLine, const std::wstring& folder) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    m_outputRead.Reset(readEnd);
    UniqueHandle write(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    // The child's ends are held by locals and closed on return, leaving the child's own copies. A
    // reading end kept open here would let the input writer block for good after the child has
    // gone.
    UniqueHandle errorWrite, inputWrite, inputRead;
    if (m_separateErrors && !MakePipe(m_errorRead, errorWrite, false)) return false;
    if (m_hasInput && !MakePipe(inputWrite, inputRead, true)) return false;

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    // Without separate errors both streams share one pipe, so their text arrives mixed in
    // m_output.
    startup.hStdError = m_separateErrors ? errorWrite.Get() : writeEnd;
    startup.hStdInput = m_hasInput ? inputRead.Get() : ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line it is given, so it gets a copy.
    std::wstring mutableLine = commandLine;
    if (!::CreateProcessW(program.c_str(), &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    m_process.Reset(info.hProcess);
    if (m_hasInput) {
        // The pipe handle passes to the job, while the input is copied so that a repeated start
        // can send it again.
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

// Begins the printed line when the last attempt was lost. Retries and refused starts print
// "ChildProcess:" instead, so a search for this mark finds only starts that were given up as lost.
const char kLostStartMark[] = "LOST START:";

// Errors that lie in the path, the file or its access rights and would come back on each attempt,
// so the start is given up after the first.
bool StartRefused(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED ||
           error == ERROR_BAD_EXE_FORMAT || error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE ||
           error == ERROR_DIRECTORY;
}

namespace {
// Enough for a start that Wine now and then loses; a child that is lost every time is broken.
constexpr int kStartAttempts = 3;

// Keeps a log line short: a text of 1000 bytes shows its first 300, followed by "... (1000
// bytes)".
std::string Shown(const std::string& text) {
    constexpr size_t kMost = 300;
    if (text.empty()) return "nothing";
    if (text.size() <= kMost) return "\"" + text + "\"";
    return "\"" + text.substr(0, kMost) + "\"... (" + std::to_string(text.size()) + " bytes)";
}

// Starts until the child has made its mark, is at work without it after `markMs`, or was lost
// every time. `startOnce` makes one start, `ended` says that start is over, `left` what it left.
bool StartUntilItRuns(const std::string& what, const FirstMark& mark, DWORD markMs, const ChildProcess* child,
                      const std::function<bool()>& startOnce, const std::function<bool()>& ended,
                      const std::function<std::string()>& left) {
    for (int attempt = 1;; ++attempt) {
        // Armed before the start: only what this start leaves counts.
        const FirstMark::Seen seen = mark.CanTell() ? mark.Arm(child) : FirstMark::Seen();
        const DWORD startedAt = ::GetTickCount();
        if (!startOnce()) {
            // Under Wine a child that ends before its start is complete fails CreateProcessW itself
            // (with the child's exit status or an internal error): nothing of it ran.
            const DWORD error = ::GetLastError();
            const bool last = attempt == kStartAttempts || StartRefused(error);
            std::printf("%s %s could not be started, error %lu (start %d of %d). %s\n",
                        last && !StartRefused(error) ? kLostStartMark : "ChildProcess:", what.c_str(),
                        static_cast<unsigned long>(error), attempt, kStartAttempts,
                        last ? "Given up." : "Starting it again.");
            std::fflush(stdout);
            if (last) return false;
            continue;
        }
        // Without a mark to look for, a start that succeeded is all that can be known.
        if (!seen) return true;
        bool ran = false;
        // The mark is looked at before the end, and once more after it: output written between the
        // last drain and the exit is only picked up by the next call of ended(), so a single look
        // could take a short, healthy run for a lost one.
        WaitUntil([&] {
            ran = seen();
            return ran || ended();
        }, markMs);
        // A child that made its mark, even just before its end, has run.
        if (ran || !ended() || seen()) return true;
        std::printf("%s %s ended after %lu ms without %s (start %d of %d); it left %s. %s\n",
                    attempt < kStartAttempts ? "ChildProcess:" : kLostStartMark, what.c_str(),
                    static_cast<unsigned long>(::GetTickCount() - startedAt), mark.Name().c_str(),
                    attempt, kStartAttempts, left().c_str(),
                    attempt < kStartAttempts ? "Wine lost that start: starting it again."
                                             : "Lost every time: its last end stands.");
        std::fflush(stdout);
        // Still true, since the process was started: the caller then sees the exit code and output
        // of the last attempt. False is kept for a start that itself failed.
        if (attempt == kStartAttempts) return true;
    }
}

// Size and last write of a file: whether anything was written to it since.
struct FileStamp {
    bool exists = false;
    ULONGLONG size = 0;
    FILETIME written = {};
    // Two stamps of a missing file are equal, because their size and time stay zero; a file that
    // appears later differs by exists alone.
    bool operator==(const FileStamp& other) const {
        return exists == other.exists && size == other.size &&
               ::CompareFileTime(&written, &other.written) == 0;
    }
};

FileStamp StampOf(const std::wstring& path) {
    FileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return stamp;
    stamp.exists = true;
    // The size comes in two halves: high 1 and low 5 make 4294967301.
    stamp.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.written = data.ftLastWriteTime;
    return stamp;
}
}  // namespace

FirstMark FirstMark::Output() {
    FirstMark mark;
    mark.m_name = "any output";
    mark.m_arm = [](const ChildProcess* child) -> Seen {
        // The child is held by pointer and has to outlive the check. With a null child, as
        // ShellRun passes, this mark is never seen.
        return [child] { return child != nullptr && (!child->Output().empty() || !child->Errors().empty()); };
    };
    return mark;
}

FirstMark FirstMark::RunLogOrWindow() {
    FirstMark mark;
    mark.m_name = "a run log line or a window";
    mark.m_arm = [](const ChildProcess* child) -> Seen {
        // The machine's log, as a program started on its own writes it (not this test program's).
        const std::wstring log = RunLogFolder() + L"\\BiosUpgrade.log";
        // The log may hold lines from earlier runs, so only a change from this stamp counts. An
        // empty class name below accepts any visible top-level window of the child.
        const FileStamp before = StampOf(log);
        return [child, log, before] {
            return !(StampOf(log) == before) || (child != nullptr && !FindProcessWindows(child->Id(), L"").empty());
        };
    };
    return mark;
}

FirstMark FirstMark::ToolRecord(const std::wstring& folder, const std::string& tool) {
    FirstMark mark;
    const std::string key = tool + ".args";
    mark.m_name = "its record " + key + " in tablet.txt";
    mark.m_arm = [folder, key](const ChildProcess*) -> Seen {
        const std::wstring file = folder + L"\\tablet.txt";
        const std::string before = ReadFileBytes(file);
        return [folder, key, file, before] {
            // Both tests are needed: the key alone could be left from an earlier run, and a change
            // alone could be the record of another tool.
            return ReadFileBytes(file) != before && !TabletValue(ReadTabletFile(folder), key).empty();
        };
    };
    return mark;
}

FirstMark FirstMark::File(const std::wstring& path) {
    FirstMark mark;
    mark.m_name = "the file " + Narrow(path);
    // An empty file does not count yet. Nothing is noted when the mark is armed, so the path
    // should name a file that has no content before the start.
    mark.m_arm = [path](const ChildProcess*) -> Seen { return [path] { return StampOf(path).size > 0; }; };
    return mark;
}

FirstMark FirstMark::None() { return FirstMark(); }

FirstMark FirstMark::Or(const FirstMark& other) const {
    // If one of the two cannot tell, the other is used alone.
    if (!CanTell() || !other.CanTell()) return CanTell() ? *this : other;
    FirstMark mark;
    mark.m_name = m_name + " or " + other.m_name;
    // Both marks are copied into the new one, which can therefore outlive them. They are armed
    // together, before the start.
    const FirstMark one = *this;
    mark.m_arm = [one, other](const ChildProcess* child) -> Seen {
        const Seen first = one.Arm(child);
        const Seen second = other.Arm(child);
        return [first, second] { return first() || second(); };
    };
    return mark;
}

bool ChildProcess::Start(const std::wstring& program, const std::wstring& commandLine, const FirstMark& mark,
                         const std::wstring& folder, DWORD markMs) {
    // Clear() comes before each attempt, so output of a lost start does not mix with the next. The
    // end check drains the pipes first, or a child stuck on a full pipe would never be seen to
    // end. A child that lives on without its mark holds this call for markMs.
    return StartUntilItRuns(
        Narrow(commandLine), mark, markMs, this,
        [&] {
            Clear();
            return StartOnce(program, commandLine, folder);
        },
        [&] {
            DrainOutput();
            return !Running();
        },
        [&] {
            char code[32];
            std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(ExitCode()));
            return std::string("exit code ") + code + ", output " + Shown(m_output) +
                   (m_separateErrors ? ", errors " + Shown(m_errors) : std::string());
        });
}

void ChildProcess::Clear() {
    // The order matters: ending the child closes its end of the input pipe, which lets a blocked
    // writer thread finish before it is waited for. A child still running from an earlier Start is
    // ended here too. The input itself is kept for the next attempt.
    Kill();
    if (m_inputWriter != nullptr) {
        ::WaitForSingleObject(m_inputWriter, 60000);
        ::CloseHandle(m_inputWriter);
        m_inputWriter = nullptr;
    }
    m_process.Reset();
    m_outputRead.Reset();
    m_errorRead.Reset();
    m_output.clear();
    m_errors.clear();
    m_id = 0;
}

bool ShellRun::StartOnce(const std::wstring& command) const {
    // The status file is the only sign of the end. An old one is deleted first, so that an earlier
    // result is not taken for this one, and the new one is written as ".part" and then renamed, so
    // that Ended() never finds it half written. A command "exit 3" leaves "3" and a line end.
    const std::wstring status = UnixPath(StatusFile());
    if (status.empty()) return false;
    ::DeleteFileW(StatusFile().c_str());
    // In a subshell, so that the status is written whatever the command does, an exit included.
    std::wstring commandLine =
        L"sh -c \"(" + command + L"); echo $? >'" + status + L".part'; mv '" + status + L".part' '" + status + L"'\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    // No handles passed on: the handle Wine gives for a Unix process never tells its end.
    if (!::CreateProcessW(L"Z:\\bin\\sh", &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started))
        return false;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return true;
}

bool ShellRun::Start(const std::wstring& command, const FirstMark& mark, DWORD markMs) {
    // The null child means that only marks that look at files can be seen here.
    return StartUntilItRuns(
        Narrow(command), mark, markMs, nullptr, [&] { return StartOnce(command); }, [&] { return Ended(); },
        [&] { return "status " + std::to_string(Status()); });
}

// A wait that runs out leaves the command running.
bool ShellRun::Wait(DWORD milliseconds) const { return WaitUntil([&] { return Ended(); }, milliseconds); }

bool ShellRun::Ended() const { return FileExists(StatusFile()); }

int ShellRun::Status() const {
    const std::string text = ReadFileBytes(StatusFile());
    // -1 stands for no status yet. atoi stops at the line end, so "3" with its line end gives 3.
    return text.empty() ? -1 : std::atoi(text.c_str());
}

// True only for a command that started, ended in time and left status 0. With no mark, a command
// that started is not started again.
bool RunUnixCommand(const std::wstring& command, DWORD milliseconds) {
    ShellRun run;
    return run.Start(command, FirstMark::None()) && run.Wait(milliseconds) && run.Status() == 0;
}

namespace {
void Drain(const UniqueHandle& pipe, std::string& into) {
    if (!pipe) return;
    char buffer[4096];
    DWORD available = 0;
    // ReadFile on an empty pipe would block while the child lives, so it is called only when bytes
    // are waiting. 10000 waiting bytes are taken as 4096, 4096 and 1808.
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
    // Waits in slices of 20 ms to drain in between. The unsigned difference stays right when the
    // tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms. Running out of time does not end the
    // child, so the call can be repeated.
    while (::WaitForSingleObject(m_process.Get(), 20) == WAIT_TIMEOUT) {
        DrainOutput();
        if (::GetTickCount() - start > milliseconds) return false;
    }
    // Picks up what the child wrote between the last drain and its end.
    DrainOutput();
    return true;
}

DWORD ChildProcess::ExitCode() const {
    // Also the answer while the child runs. A child could exit with this same value, so Running()
    // asks the handle instead.
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(m_process.Get(), &code);
    return code;
}

bool ChildProcess::Running() const { return m_process && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT; }

void ChildProcess::Kill() {
    // A child that has already ended keeps its own exit code; one ended here gets 1.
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
// Handed to CollectWindow through its LPARAM. It can live on the caller's stack because
// EnumWindows returns only after the last callback.
struct WindowSearch {
    DWORD processId;
    std::wstring className;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    // TRUE keeps the enumeration going; FALSE would end it at the first window of another process.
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
        // "#32770" is the window class of system dialogs, message boxes included. The wait ends
        // early when the process does, so null means either no box in time or no process left.
        const std::vector<HWND> windows = FindProcessWindows(process.Id(), L"#32770");
        box = windows.empty() ? nullptr : windows.front();
        return box != nullptr || !process.Running();
    }, milliseconds);
    return box;
}

std::wstring WindowText(HWND hwnd) {
    // The message is sent directly because GetWindowTextW does not fetch the text of a control in
    // another process. The time limit keeps a hung window from holding the test; the zeroed buffer
    // then gives an empty text.
    wchar_t text[4096] = {};
    ::SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

std::wstring TestProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    std::wstring folder(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    // Without the closing backslash: "C:\build\tests.exe" gives "C:\build".
    return folder.substr(0, folder.find_last_of(L'\\'));
}
