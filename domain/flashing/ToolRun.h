#pragma once
// One run of a firmware tool: the tool started hidden from its full path, its standard output and
// standard error joined in one pipe, and that pipe read until the tool and every process it
// started have ended. What the output means, and how it is shown, is the caller's business.
#include <windows.h>

#include <string>

// The tool's full path: `fileName` in `folder`.
std::wstring ToolPath(const std::wstring& folder, const wchar_t* fileName);

// The tool's first process as it exists before it runs, and the job that holds it and all it
// starts: named (empty when no named job could be made) for a run that is never ended, so that a
// later start can ask whether any process of the run still lives.
struct ToolStart {
    DWORD processId = 0;
    unsigned long long startTime = 0;  // FILETIME
    std::wstring jobName;
};

// Receives a run's output as it arrives.
class ToolRunSink {
public:
    virtual ~ToolRunSink();
    // NUL-terminated, at most 4,095 bytes; a NUL byte from the tool ends the chunk's text early.
    virtual void OnChunk(const char* chunk) = 0;
    // After each chunk while a process of the run remains: the place for a progress report and a
    // pause.
    virtual void WhileRunning() {}
    // The tool's process exists but has not run yet: the place to record it. False ends it unrun.
    virtual bool ToolStarting(const ToolStart& start) {
        (void)start;
        return true;
    }
};

// How a run ended.
struct ToolRunResult {
    bool started = false;   // false: the pipe could not be made or the program not started
    bool timedOut = false;  // the limit passed and every process of the run was ended
    // The tool's own exit code, not its children's; ERROR_TIMEOUT when the tool itself was ended
    // at the limit.
    DWORD exitCode = 0;

    [[nodiscard]] bool Ended() const noexcept { return started && !timedOut; }
    [[nodiscard]] bool Succeeded() const noexcept { return Ended() && exitCode == 0; }
};

// Never ended by this program: a firmware write cut short leaves a tablet that cannot start.
constexpr DWORD kNoTimeLimit = INFINITE;
// The activation tool only reads the firmware's tables: far longer than a healthy run.
constexpr DWORD kActivationToolLimitMs = 3 * 60 * 1000;
// The key's injection writes one small region; one that hangs must not hold the wizard for ever.
constexpr DWORD kInjectionLimitMs = 5 * 60 * 1000;

// Starts the program at `applicationPath` (an absolute path; nothing is searched) with
// `commandLine` in `currentFolder` (this process's when empty), with the machine's environment
// (never this process's), and hands its output to the sink
// until no process of the run is left: the tool and whatever it started. When `timeLimitMs`
// passes first, every process of the run is ended and the run says it timed out; with
// kNoTimeLimit the run is never ended, not even when this program ends. A release does not start a
// tool that differs from the file it pinned (the run did not start), and keeps the checked file
// open, unwritable, until the run is over.
[[nodiscard]] ToolRunResult RunToolWithin(const std::wstring& applicationPath, const std::wstring& commandLine,
                                          const std::wstring& currentFolder, ToolRunSink& sink,
                                          DWORD timeLimitMs) noexcept;

// Whether a process of the run whose job ToolStart named still lives, as any program of
// administrators can see it: the job lives while any of its processes does, whoever started it.
enum class ToolJob { kRunning, kGone, kUnknown };
ToolJob FindToolJob(const std::wstring& jobName) noexcept;

// A run whose whole output is collected, without pauses, as text in the thread's ANSI code page.
// `text` is left as it was when the tool could not be started.
[[nodiscard]] ToolRunResult CollectToolOutputWithin(const std::wstring& applicationPath,
                                                    const std::wstring& commandLine,
                                                    const std::wstring& currentFolder, std::string& text,
                                                    DWORD timeLimitMs) noexcept;

// RunToolWithin without a limit; false only when the tool could not be started, whatever its exit code.
[[nodiscard]] bool RunTool(const std::wstring& applicationPath, const std::wstring& commandLine,
                           const std::wstring& currentFolder, ToolRunSink& sink) noexcept;

