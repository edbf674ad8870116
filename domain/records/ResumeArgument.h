#pragma once
#include <string>

// The run-mode selector from a whole command line: the first argument after the program path
// read as an integer; 0 when there is none.
int ResumeArgumentFrom(const wchar_t* commandLine);

// Whether a recorded key path is a bare file name that may go into a tool's command line: no
// folder, drive, quote, blank, control character, wildcard, or leading '/' or '-'.
bool IsPlainFileName(const std::wstring& name);
