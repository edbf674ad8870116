#pragma once
// Starts a real program, reads what it prints, and finds its windows.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Holders.h"
#include "support/TempFolder.h"

class ChildProcess;

// Starts each line of a test's output that puts its failure down to a start Wine lost; a test
// whose failure carries it is run once more by scripts/test.sh.
extern const char kLostStartMark[];
// Whether CreateProcessW's error is the refusal of a file it will never start (missing, denied,
// not a program) rather than a child that ended before its start was complete.
bool StartRefused(DWORD error);

// What a child always leaves once its own code runs: how a start that Wine lost (the child ended
// before its first line ran) is told from a run that failed. Armed right before each start, so
// that only what this start left counts.
class FirstMark {
public:
    using Seen = std::function<bool()>;
    // Anything on its standard output or error: probes, the publisher, a test program.
    static FirstMark Output();
    // The program under test: a line in its run log (the machine's, under ProgramData) or a window.
    // Every start writes one, but an unattended "/?", which leaves no mark at all.
    static FirstMark RunLogOrWindow();
    // A stand-in tool: "<tool>.args", the first record it writes in the tablet file in `folder`.
    static FirstMark ToolRecord(const std::wstring& folder, const std::string& tool);
    // A file that the child (or the shell that started it) writes, there and not empty.
    static FirstMark File(const std::wstring& path);
    // A start that leaves nothing to tell by: never started again.
    static FirstMark None();
    // Either mark.
    FirstMark Or(const FirstMark& other) const;

    const std::string& Name() const { return m_name; }
    bool CanTell() const { return static_cast<bool>(m_arm); }
    // `child` is null for a ShellRun.
    Seen Arm(const ChildProcess* child) const { return m_arm(child); }

private:
    std::string m_name;
    std::function<Seen(const ChildProcess*)> m_arm;
};

// The one way the tests start a child: a probe, a stand-in tool, the program under test. A start
// that Wine lost is made again, a few times at most, each time said in the test's output with what
// was seen; a child that made its mark has run, and its end stands whatever it is.
class ChildProcess {
public:
    // Starts `program` with the whole command line `commandLine` (program path included), in
    // `folder` when given, and returns once the child has made its mark, is still at work without
    // it after `markMs`, or was lost every time (its last start's end then stands). Standard output
    // is collected through a pipe. False when no try could start it.
    bool Start(const std::wstring& program, const std::wstring& commandLine, const FirstMark& mark,
               const std::wstring& folder = L"", DWORD markMs = 60000);
    // Before Start: standard input becomes a pipe that gives these bytes and then ends.
    void SetInput(const std::string& bytes) { m_input = bytes; m_hasInput = true; }
    // Before Start: standard error is collected apart from standard output, into Errors().
    void SeparateErrors() { m_separateErrors = true; }
    // Waits for the end; false on time-out. Collects the remaining output.
    bool Wait(DWORD milliseconds);
    DWORD ExitCode() const;
    DWORD Id() const { return m_id; }
    const std::string& Output() const { return m_output; }
    const std::string& Errors() const { return m_errors; }
    bool Running() const;
    void Kill();
    ~ChildProcess();

private:
    bool StartOnce(const std::wstring& program, const std::wstring& commandLine, const std::wstring& folder);
    void Clear();
    void DrainOutput();

    UniqueHandle m_process;
    UniqueHandle m_outputRead;
    UniqueHandle m_errorRead;
    HANDLE m_inputWriter = nullptr;  // the thread that writes the input
    std::string m_input;
    bool m_hasInput = false;
    bool m_separateErrors = false;
    std::string m_errors;
    DWORD m_id = 0;
    std::string m_output;
};

// A Linux command line run by /bin/sh, for what only a Linux process can do (a Wine program with
// another locale or a path beyond MAX_PATH, chmod, ln). Wine cannot wait for a Unix process: the
// shell writes the command's exit status to a file of its own as it ends, and that is how the end
// is seen. A start whose command ended without the mark is made again as ChildProcess does.
class ShellRun {
public:
    // `command` is sh's; quote with single quotes. Returns as ChildProcess::Start does.
    bool Start(const std::wstring& command, const FirstMark& mark, DWORD markMs = 60000);
    bool Wait(DWORD milliseconds) const;
    bool Ended() const;
    // The command's exit status; -1 before its end.
    int Status() const;

private:
    bool StartOnce(const std::wstring& command) const;
    std::wstring StatusFile() const { return m_folder.File(L"status"); }

    TempFolder m_folder;  // of its own, for the status file
};

// Runs a Linux command through ShellRun and waits for its end; true when it ended with status 0.
bool RunUnixCommand(const std::wstring& command, DWORD milliseconds = 60000);

// Top-level windows of a process with the given class (all classes when empty).
std::vector<HWND> FindProcessWindows(DWORD processId, const std::wstring& className);
std::wstring WindowText(HWND hwnd);
// The first dialog (a message box's class) the process shows within the time; null when none came
// or the process ended first.
HWND WaitForProcessBox(const ChildProcess& process, DWORD milliseconds = 30000);
// Polls until the condition holds or the time is up; true when it held.
template <class Condition>
bool WaitUntil(Condition condition, DWORD milliseconds = 10000) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > milliseconds) return false;
        ::Sleep(20);
    }
    return true;
}
// The folder of this test program.
std::wstring TestProgramFolder();
