#pragma once
// The environment a program started as administrator gets from the machine alone: the system's
// variables (Session Manager's, PATH included) without any user's profile or the starter's own.
#include <string>

// A Unicode environment block (NUL-separated, ending in two NULs), never empty: where the system
// cannot build one, the Windows folders alone (SystemRoot, windir, SystemDrive, PATH, TEMP).
std::wstring MachineEnvironmentBlock();
