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
    // Waits for the end; false on time-out. Collects the remaining output.
    bool Wait(DWORD milliseconds);
    DWORD ExitCode() const;
    DWORD Id() const { return m_id; }
    const std::string& Output() const { return m_output; }
    bool Running() const;
    void Kill();
    ~ChildProcess();

private:
    void DrainOutput();

    UniqueHandle m_process;
    UniqueHandle m_outputRead;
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
