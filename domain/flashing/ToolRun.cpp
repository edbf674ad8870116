#include "domain/flashing/ToolRun.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "domain/files/PinnedFiles.h"
#include "domain/files/RunLog.h"
#include "domain/flashing/ToolOutput.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/Holders.h"
#include "platform/MachineEnvironment.h"

namespace {
constexpr DWORD kChunkBytes = 4095;
// How long an empty pipe waits on the run's end before it is looked at again.
constexpr DWORD kIdleSliceMs = 20;
// How long the processes of a run that was ended get to go: one stuck in a driver call may not
// go at once, and must not hold the wizard either.
constexpr DWORD kEndingGraceMs = 10000;
// The exit code of a tool that was ended for taking too long.
constexpr DWORD kEndedExitCode = ERROR_TIMEOUT;

// The only handles a child may inherit, whatever else this process has made inheritable.
class InheritList {
public:
    InheritList() = default;
    ~InheritList() {
        if (m_ready) ::DeleteProcThreadAttributeList(List());
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    // `handles` must outlive the list.
    bool Build(HANDLE* handles, size_t count) noexcept {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return false;
        m_storage.reset(new (std::nothrow) unsigned char[size]);
        if (!m_storage || !::InitializeProcThreadAttributeList(List(), 1, 0, &size)) return false;
        m_ready = true;
        return ::UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                           count * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST List() const noexcept {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.get());
    }

private:
    std::unique_ptr<unsigned char[]> m_storage;
    bool m_ready = false;
};

// A drive path or a UNC path: anything else would be looked up against the current folder.
bool IsAbsolutePath(const std::wstring& path) {
    return (path.size() > 2 && path[1] == L':' && path[2] == L'\\') || path.compare(0, 2, L"\\\\") == 0;
}

// How many processes of a run are each given a hold on its job; a flash tool starts a few.
constexpr DWORD kMaxHeldProcesses = 64;

// A job for a run that is never ended: named, in the global namespace so that the start-up task
// in the services' session finds it too, and only administrators and SYSTEM may open it. A name
// that exists already belongs to someone else: then the job has none. Making a global name needs
// a privilege that only administrators and services have.
UniqueHandle MakeNamedJob(std::wstring& name) noexcept {
    name.clear();
    UniqueLocal descriptor;
    if (BuildAdminOnlyDescriptor(AdminOnlyFor::KernelObject, descriptor)) {
        FILETIME now = {};
        ::GetSystemTimeAsFileTime(&now);
        const std::wstring wanted = L"Global\\MorvaneBiosUpgradeFlash-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                    std::to_wstring((static_cast<unsigned long long>(now.dwHighDateTime) << 32) |
                                                    now.dwLowDateTime);
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.Get(), FALSE};
        UniqueHandle job(::CreateJobObjectW(&attributes, wanted.c_str()));
        if (job && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            name = wanted;
            return job;
        }
        WriteRunLog(FailedCallText(L"CreateJobObjectW (named)", job ? ERROR_ALREADY_EXISTS : ::GetLastError()) +
                    L": the run's job has no name");
    }
    return UniqueHandle(::CreateJobObjectW(nullptr, nullptr));
}

// The processes of one run: the tool and all it starts, in a job object of their own. The job is
// what is waited on: a tool that hands its work to a child and ends has not finished. Wine 8 does
// here what Windows does: children join the job, the accounting counts them, the completion port
// hears of every start and end and of the last process's, TerminateJobObject ends them all and
// kill-on-close works.
class ToolProcesses {
public:
    // Takes the tool, started suspended, into a job and lets it go. Only a run that may be ended
    // also ends with this program. Where no job takes it (Windows 7, when this program already
    // runs in someone else's job), the tool alone is watched rather than not run at all.
    bool Adopt(UniqueHandle process, const UniqueHandle& thread, bool mayBeEnded, const std::wstring& name,
               ToolRunSink& sink) noexcept {
        m_process = std::move(process);
        std::wstring jobName;
        UniqueHandle job(mayBeEnded ? ::CreateJobObjectW(nullptr, nullptr) : MakeNamedJob(jobName).Release());
        UniqueHandle port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        if (job) {
            if (mayBeEnded) EndWithThisProgram(job.Get());
            JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job.Get(), port.Get()};
            if (!port || !::SetInformationJobObject(job.Get(), JobObjectAssociateCompletionPortInformation,
                                                    &association, sizeof(association)))
                port.Reset();
            if (::AssignProcessToJobObject(job.Get(), m_process.Get())) {
                m_job = std::move(job);
                m_port = std::move(port);
                m_jobName = jobName;
            }
        }
        // The tool holds its job before it runs: nothing it starts can outlive the job's name.
        HoldJobInItsProcesses();
        FILETIME created = {}, exited = {}, kernel = {}, user = {};
        ::GetProcessTimes(m_process.Get(), &created, &exited, &kernel, &user);
        const unsigned long long startTime =
            (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        const DWORD processId = ::GetProcessId(m_process.Get());
        if (!sink.ToolStarting(ToolStart{processId, startTime, m_jobName})) {
            WriteRunLog(L"Ended " + name + L" before it ran (process id " + std::to_wstring(processId) + L")");
        } else if (::ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
            WriteRunLog(FailedCallText(L"ResumeThread", ::GetLastError()) + L": " + name + L" (process id " +
                        std::to_wstring(processId) + L") ended before it ran");
        } else {
            WriteRunLog(L"Started " + name + L" (process id " + std::to_wstring(processId) +
                        (m_jobName.empty() ? std::wstring() : L", job " + m_jobName) + L")");
            return true;
        }
        ::TerminateProcess(m_process.Get(), kEndedExitCode);
        return false;
    }

    // AnyRunning(), after each process the run has now is given its hold on the job. The list of
    // processes is asked for only when one has joined since: a flash prints thousands of chunks.
    [[nodiscard]] bool StillRunning() noexcept {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
        if (m_jobName.empty() || !::QueryInformationJobObject(m_job.Get(), JobObjectBasicAccountingInformation,
                                                              &accounting, sizeof(accounting), nullptr))
            return AnyRunning();
        // Asked again next time when a process could not be given its hold.
        if (accounting.TotalProcesses != m_joined && HoldJobInItsProcesses()) m_joined = accounting.TotalProcesses;
        return accounting.ActiveProcesses > 0;
    }

    [[nodiscard]] bool AnyRunning() const noexcept {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
        if (m_job && ::QueryInformationJobObject(m_job.Get(), JobObjectBasicAccountingInformation, &accounting,
                                                 sizeof(accounting), nullptr))
            return accounting.ActiveProcesses > 0;
        return ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT;
    }

    // Waits at most `ms`, less when a process of the run starts or ends. The port's messages
    // only wake the wait (the system may drop them); the accounting says what is running.
    void WaitForChange(DWORD ms) const noexcept {
        if (m_port) {
            DWORD message = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED detail = nullptr;
            ::GetQueuedCompletionStatus(m_port.Get(), &message, &key, &detail, ms);
        } else if (::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
            ::WaitForSingleObject(m_process.Get(), ms);
        } else {
            ::Sleep(ms);
        }
    }

    // Ends every process of the run and waits, within reason, until they have gone.
    void EndAll() noexcept {
        if (!m_job || !::TerminateJobObject(m_job.Get(), kEndedExitCode))
            ::TerminateProcess(m_process.Get(), kEndedExitCode);
        const ULONGLONG start = ::GetTickCount64();
        while (AnyRunning() && ::GetTickCount64() - start < kEndingGraceMs) WaitForChange(kIdleSliceMs);
    }

    [[nodiscard]] DWORD ExitCode() const noexcept {
        DWORD code = 0;
        return ::GetExitCodeProcess(m_process.Get(), &code) ? code : kEndedExitCode;
    }

private:
    // Windows destroys a job, its name with it, when its last handle closes, though processes
    // remain in it (Wine 8 keeps it while one lives): each process of a named job is given a handle
    // to it, inheritable, so the job lives as long as any of them, after this program too. A
    // child the tool starts with inheritance has it from its first instant; any other gets it here
    // as soon as it is seen. True when every process listed holds it.
    bool HoldJobInItsProcesses() noexcept {
        if (m_jobName.empty()) return true;
        struct {
            JOBOBJECT_BASIC_PROCESS_ID_LIST list;
            ULONG_PTR more[kMaxHeldProcesses - 1];
        } ids = {};
        ids.list.NumberOfAssignedProcesses = kMaxHeldProcesses;
        // With more processes than fit, the list holds those that do.
        if (!::QueryInformationJobObject(m_job.Get(), JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr) &&
            ::GetLastError() != ERROR_MORE_DATA)
            return false;
        std::vector<ULONG_PTR> holding;
        bool all = ids.list.NumberOfProcessIdsInList <= kMaxHeldProcesses;
        for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList && i < kMaxHeldProcesses; ++i) {
            const ULONG_PTR id = ids.list.ProcessIdList[i];
            bool held = false;
            for (ULONG_PTR was : m_holding) held = held || was == id;
            if (!held) {
                UniqueHandle process(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(id)));
                HANDLE copy = nullptr;
                held = process && ::DuplicateHandle(::GetCurrentProcess(), m_job.Get(), process.Get(), &copy,
                                                    JOB_OBJECT_QUERY, TRUE, 0);
            }
            if (held) holding.push_back(id);
            else all = false;
        }
        m_holding.swap(holding);
        return all;
    }

    // A safety net for this program's own sudden end; the flash is never given it.
    static void EndWithThisProgram(HANDLE job) noexcept {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }

    UniqueHandle m_process;
    UniqueHandle m_job;
    UniqueHandle m_port;
    std::wstring m_jobName;  // empty: the job has no name, or there is none
    std::vector<ULONG_PTR> m_holding;  // the processes that hold the job, as last seen in it
    DWORD m_joined = 0;  // the processes the job had taken in when they were last given their hold
};

struct StartedTool {
    ToolProcesses processes;
    UniqueHandle output;  // the pipe's read end
};

bool StartTool(const std::wstring& applicationPath, const std::wstring& commandLine,
               const std::wstring& currentFolder, bool mayBeEnded, ToolRunSink& sink, StartedTool& tool) {
    // Found by its full path only: the program runs elevated, and PATH and the current folder
    // are not ours to trust.
    if (!IsAbsolutePath(applicationPath)) {
        WriteRunLog(L"Not started: " + applicationPath + L" is not a full path");
        return false;
    }
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // Neither end inheritable at birth; the read end never becomes so, or a child holding it
    // would keep the pipe from ever breaking.
    if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        WriteRunLog(FailedCallText(L"CreatePipe", ::GetLastError()) + L": " + applicationPath + L" not started");
        return false;
    }
    UniqueHandle output(readEnd);
    UniqueHandle write(writeEnd);
    if (!::SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        WriteRunLog(FailedCallText(L"SetHandleInformation", ::GetLastError()) + L": " + applicationPath +
                    L" not started");
        return false;
    }
    // A tool that asks a question reads end-of-file instead of waiting for an answer nobody gives.
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    UniqueHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
    if (!input) {
        WriteRunLog(FailedCallText(L"CreateFileW (NUL)", ::GetLastError()) + L": " + applicationPath + L" not started");
        return false;
    }

    HANDLE inherited[] = {write.Get(), input.Get()};
    InheritList inheritList;
    STARTUPINFOEXW startup = {};
    // Suspended until it is in its job, so that nothing it starts escapes the job.
    DWORD creationFlags = CREATE_SUSPENDED;
    startup.StartupInfo.cb = sizeof(startup.StartupInfo);
    // Where the system cannot name the handles, plain inheritance still passes only handles
    // made inheritable, and this program makes no others.
    if (inheritList.Build(inherited, sizeof(inherited) / sizeof(inherited[0]))) {
        startup.StartupInfo.cb = sizeof(startup);
        startup.lpAttributeList = inheritList.List();
        creationFlags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = write.Get();
    startup.StartupInfo.hStdError = write.Get();
    std::wstring mutableLine = commandLine;
    // The machine's variables, not this process's: the user's PATH (theirs to set in HKCU) would
    // steer where an elevated tool finds its DLLs.
    std::wstring environment = MachineEnvironmentBlock();
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(applicationPath.c_str(), &mutableLine[0], nullptr, nullptr, TRUE,
                          creationFlags | CREATE_UNICODE_ENVIRONMENT, &environment[0],
                          currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup.StartupInfo, &info)) {
        WriteRunLog(FailedCallText(L"CreateProcessW", ::GetLastError()) + L": " + applicationPath + L" not started");
        return false;
    }
    UniqueHandle thread(info.hThread);
    // The file name is what the log needs: the folder is the program's own.
    const std::wstring name = applicationPath.substr(applicationPath.find_last_of(L"\\/") + 1);
    if (!tool.processes.Adopt(UniqueHandle(info.hProcess), thread, mayBeEnded, name, sink)) return false;
    tool.output = std::move(output);
    // Our copy of the write end goes now, so the pipe breaks once the tool's copies are gone.
    return true;
}

// One read into `chunk` (room for `wanted` bytes and a NUL), handed to the sink. The bytes read;
// none when the read fails, which is how the end of the output shows.
DWORD ReadChunk(HANDLE pipe, char* chunk, DWORD wanted, ToolRunSink& sink) {
    DWORD read = 0;
    if (!::ReadFile(pipe, chunk, wanted, &read, nullptr) || read == 0) return 0;
    chunk[read] = '\0';
    sink.OnChunk(chunk);
    return read;
}

// True when the pipe holds bytes or is broken, so that a read returns at once. A read started on
// an empty pipe waits for every holder of the write end.
bool OutputWaiting(HANDLE pipe) {
    DWORD available = 0;
    return !::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0;
}

// Once the run is over, only what the pipe holds by then: a process outside the run that the
// tool handed its output to could otherwise keep the reader for ever.
void ReadWhatIsLeft(HANDLE pipe, char* chunk, ToolRunSink& sink) {
    DWORD left = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &left, nullptr)) return;
    while (left > 0) {
        const DWORD read = ReadChunk(pipe, chunk, left < kChunkBytes ? left : kChunkBytes, sink);
        if (read == 0) return;
        left -= read < left ? read : left;
    }
}

class CollectingSink : public ToolRunSink {
public:
    void OnChunk(const char* chunk) override { m_text += DecodeToolText(chunk, std::strlen(chunk)); }
    std::wstring m_text;
};

std::string EncodeToolText(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, &bytes[0], size, nullptr, nullptr);
    return bytes;
}
}  // namespace

std::wstring ToolPath(const std::wstring& folder, const wchar_t* fileName) { return folder + L"\\" + fileName; }

ToolRunSink::~ToolRunSink() = default;

ToolRunResult RunToolWithin(const std::wstring& applicationPath, const std::wstring& commandLine,
                            const std::wstring& currentFolder, ToolRunSink& sink, DWORD timeLimitMs) noexcept {
    ToolRunResult result;
    // A pinned tool is held, unwritable, from its check until the run is over.
    const HeldPinnedFile pinned(applicationPath);
    if (pinned.Check() == PinnedCheck::kDiffers) {
        WriteRunLog(L"Not started: " + applicationPath + L" is not the file the release pinned");
        return result;
    }
    const bool limited = timeLimitMs != kNoTimeLimit;
    StartedTool tool;
    if (!StartTool(applicationPath, commandLine, currentFolder, limited, sink, tool)) return result;
    result.started = true;
    const ULONGLONG startedAt = ::GetTickCount64();
    const HANDLE pipe = tool.output.Get();
    ToolProcesses& processes = tool.processes;
    char chunk[kChunkBytes + 1];
    bool reading = true;  // until the read end breaks
    bool running = processes.StillRunning();
    while (running) {
        const ULONGLONG elapsed = ::GetTickCount64() - startedAt;
        if (limited && elapsed >= timeLimitMs) {
            processes.EndAll();
            result.timedOut = true;
            break;
        }
        if (reading && OutputWaiting(pipe)) {
            reading = ReadChunk(pipe, chunk, kChunkBytes, sink) > 0;
            running = processes.StillRunning();
            if (reading && running) sink.WhileRunning();
            continue;
        }
        const ULONGLONG left = limited ? timeLimitMs - elapsed : kIdleSliceMs;
        processes.WaitForChange(left < kIdleSliceMs ? static_cast<DWORD>(left) : kIdleSliceMs);
        running = processes.StillRunning();
    }
    if (reading) ReadWhatIsLeft(pipe, chunk, sink);
    result.exitCode = processes.ExitCode();
    return result;
}

ToolJob FindToolJob(const std::wstring& jobName) noexcept {
    UniqueHandle job(::OpenJobObjectW(JOB_OBJECT_QUERY, FALSE, jobName.c_str()));
    if (!job) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ToolJob::kGone : ToolJob::kUnknown;
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!::QueryInformationJobObject(job.Get(), JobObjectBasicAccountingInformation, &accounting, sizeof(accounting),
                                     nullptr))
        return ToolJob::kUnknown;
    return accounting.ActiveProcesses > 0 ? ToolJob::kRunning : ToolJob::kGone;
}

ToolRunResult CollectToolOutputWithin(const std::wstring& applicationPath, const std::wstring& commandLine,
                                      const std::wstring& currentFolder, std::string& text,
                                      DWORD timeLimitMs) noexcept {
    CollectingSink sink;
    const ToolRunResult result = RunToolWithin(applicationPath, commandLine, currentFolder, sink, timeLimitMs);
    if (result.started) text = EncodeToolText(sink.m_text);
    return result;
}

bool RunTool(const std::wstring& applicationPath, const std::wstring& commandLine, const std::wstring& currentFolder,
             ToolRunSink& sink) noexcept {
    return RunToolWithin(applicationPath, commandLine, currentFolder, sink, kNoTimeLimit).started;
}

