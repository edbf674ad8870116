#pragma once
#include <string>

// The full path of the program's file, however long (up to the 32,767 characters Windows allows);
// false when it cannot be had whole.
bool ModuleFilePath(std::wstring& path) noexcept;
