#pragma once
#include <string>

// The running program's full path, however long; false when the system cannot give it whole.
[[nodiscard]] bool FullProgramPath(std::wstring& path) noexcept;

// The folder of the program file, without a trailing backslash; empty when it cannot be had.
std::wstring ProgramFolder();

// The program file's version as "1.0.0.0"; "(unknown)" when it has no version resource.
std::wstring ProgramVersion();

// Makes the program folder the current directory, so relative paths resolve there; false when the
// folder cannot be had whole or cannot be made current.
[[nodiscard]] bool SetProgramFolderCurrent();
