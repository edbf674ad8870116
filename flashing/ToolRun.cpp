#include "flashing/ToolRun.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "flashing/ToolOutput.h"
#include "platform/Holders.h"

namespace {
constexpr DWORD kChunkBytes = 4095;
// How long an empty pipe waits on the tool's end before it is looked at again.
constexpr DWORD kIdleSliceMs = 20;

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

struct StartedTool {
    UniqueHandle process;
    UniqueHandle output;  // the pipe's read end
};

bool StartTool(const std::wstring& applicationPath, const std::wstring& commandLine,
               const std::wstring& currentFolder, StartedTool& tool) {
    // Found by its full path only: the program runs elevated, and PATH and the current folder
    // are not ours to trust.
    if (!IsAbsolutePath(applicationPath)) return false;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // Neither end inheritable at birth; the read end never becomes so, or a child holding it
    // would keep the pipe from ever breaking.
    if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return false;
    UniqueHandle output(readEnd);
    UniqueHandle write(writeEnd);
    if (!::SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
    // A tool that asks a question reads end-of-file instead of waiting for an answer nobody gives.
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    UniqueHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
    if (!input) return false;

    HANDLE inherited[] = {write.Get(), input.Get()};
    InheritList inheritList;
    STARTUPINFOEXW startup = {};
    DWORD creationFlags = 0;
    startup.StartupInfo.cb = sizeof(startup.StartupInfo);
    // Where the system cannot name the handles, plain inheritance still passes only handles
    // made inheritable, and this program makes no others.
    if (inheritList.Build(inherited, sizeof(inherited) / sizeof(inherited[0]))) {
        startup.StartupInfo.cb = sizeof(startup);
        startup.lpAttributeList = inheritList.List();
        creationFlags = EXTENDED_STARTUPINFO_PRESENT;
    }
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = write.Get();
    startup.StartupInfo.hStdError = write.Get();
    std::wstring mutableLine = commandLine;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(applicationPath.c_str(), &mutableLine[0], nullptr, nullptr, TRUE, creationFlags, nullptr,
                          currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup.StartupInfo, &info))
        return false;
    UniqueHandle thread(info.hThread);
    tool.process.Reset(info.hProcess);
    tool.output = std::move(output);
    // Our copy of the write end goes now, so the pipe breaks once the tool's copies are gone.
    return true;
}

// One read into `chunk` (room for `wanted` bytes and a NUL), handed to the sink. False when
// the read fails, which is how the end of the output shows.
bool ReadChunk(HANDLE pipe, char* chunk, DWORD wanted, ToolRunSink& sink) {
    DWORD read = 0;
    if (!::ReadFile(pipe, chunk, wanted, &read, nullptr) || read == 0) return false;
    chunk[read] = '\0';
    sink.OnChunk(chunk);
    return true;
}

// True when the pipe holds bytes or is broken, so a read returns at once; false when the tool
// ended first. A read started on an empty pipe waits for every holder of the write end, and a
// process the tool started may hold one long after the tool has ended.
bool WaitForOutput(HANDLE pipe, HANDLE process) {
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
        if (::WaitForSingleObject(process, kIdleSliceMs) != WAIT_TIMEOUT) return false;
    }
}

// After the tool's end, only what the pipe already holds is read, for the same reason.
void ReadWhatIsLeft(HANDLE pipe, char* chunk, ToolRunSink& sink) {
    DWORD available = 0;
    while (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        if (!ReadChunk(pipe, chunk, available < kChunkBytes ? available : kChunkBytes, sink)) return;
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
    StartedTool tool;
    if (!StartTool(applicationPath, commandLine, currentFolder, tool)) return result;
    result.started = true;
    const HANDLE pipe = tool.output.Get();
    const HANDLE process = tool.process.Get();
    const ULONGLONG start = ::GetTickCount64();
    char chunk[kChunkBytes + 1];
    for (;;) {
        if (timeLimitMs != kNoTimeLimit && ::GetTickCount64() - start > timeLimitMs) {
            ::TerminateProcess(process, ERROR_TIMEOUT);
            ::WaitForSingleObject(process, 5000);
            result.timedOut = true;
            break;
        }
        if (!WaitForOutput(pipe, process)) break;
        if (!ReadChunk(pipe, chunk, kChunkBytes, sink)) break;
        if (::WaitForSingleObject(process, 0) != WAIT_TIMEOUT) break;
        sink.WhileRunning();
    }
    if (!result.timedOut) ReadWhatIsLeft(pipe, chunk, sink);
    ::WaitForSingleObject(process, timeLimitMs == kNoTimeLimit ? INFINITE : 5000);
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code)) result.exitCode = code;
    return result;
}

bool RunTool(const std::wstring& applicationPath, const std::wstring& commandLine, const std::wstring& currentFolder,
             ToolRunSink& sink) noexcept {
    return RunToolWithin(applicationPath, commandLine, currentFolder, sink, kNoTimeLimit).started;
}

bool CollectToolOutput(const std::wstring& applicationPath, const std::wstring& commandLine,
                       const std::wstring& currentFolder, std::string& text) noexcept {
    CollectingSink sink;
    if (!RunTool(applicationPath, commandLine, currentFolder, sink)) return false;
    text = EncodeToolText(sink.m_text);
    return true;
}
