#pragma once
#include <string>

// The folder of the program file, without a trailing backslash.
std::wstring ProgramFolder();

// Makes the program folder the current directory, so relative paths resolve there.
void SetProgramFolderCurrent();
