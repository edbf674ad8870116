#pragma once
// One run of a firmware tool: the tool started hidden from its full path, its standard output and
// standard error joined in one pipe, and that pipe read until the tool has ended. What the output
// means, and how it is shown, is the caller's business.
#include <windows.h>

#include <string>

// The tool's full path: `fileName` in `folder`.
std::wstring ToolPath(const std::wstring& folder, const wchar_t* fileName);

// Receives a run's output as it arrives.
class ToolRunSink {
public:
    virtual ~ToolRunSink();
    // NUL-terminated, at most 4,095 bytes; a NUL byte from the tool ends the chunk's text early.
    virtual void OnChunk(const char* chunk) = 0;
    // After each chunk while the tool still runs: the place for a progress report and a pause.
    virtual void WhileRunning() {}
};

// Starts the program at `applicationPath` (an absolute path; nothing is searched) with
// `commandLine` in `currentFolder` (this process's when empty) and hands its output to the sink
// until it has ended. False only when the pipe cannot be made or the program cannot be started.
[[nodiscard]] bool RunTool(const std::wstring& applicationPath, const std::wstring& commandLine,
                           const std::wstring& currentFolder, ToolRunSink& sink) noexcept;

struct ToolRunResult {
    bool started = false;
    bool timedOut = false;  // the limit passed and the tool was ended
    DWORD exitCode = 0;
};
constexpr DWORD kNoTimeLimit = 0xFFFFFFFF;
// The activation tool reads a table; the injection writes a few bytes: minutes are plenty.
constexpr DWORD kActivationToolLimitMs = 3 * 60 * 1000;
constexpr DWORD kInjectionLimitMs = 5 * 60 * 1000;

// The same with the tool's exit code, and ended when it runs longer than the limit (never with
// kNoTimeLimit, which the flash uses: a write cut short leaves a tablet that cannot start).
[[nodiscard]] ToolRunResult RunToolWithin(const std::wstring& applicationPath, const std::wstring& commandLine,
                                          const std::wstring& currentFolder, ToolRunSink& sink, DWORD timeLimitMs) noexcept;

// A run whose whole output is collected, without pauses, as text in the thread's ANSI code page.
[[nodiscard]] bool CollectToolOutput(const std::wstring& applicationPath, const std::wstring& commandLine,
                                     const std::wstring& currentFolder, std::string& text) noexcept;
