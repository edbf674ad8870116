#pragma once
// Starts a real program, reads what it prints, and finds its windows.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/Holders.h"

class ChildProcess {
public:
    // Starts `program` with the whole command line `commandLine` (program path included), in
    // `folder` when given. Standard output is collected through a pipe.
    bool Start(const std::wstring& program, const std::wstring& commandLine, const std::wstring& folder = L"");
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
