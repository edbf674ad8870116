#pragma once
// Links and modes as a standard user plants them, made under Wine with the Linux programs.
#include <windows.h>

#include <string>

// The Linux path of a Windows path under Wine, empty elsewhere.
std::wstring UnixPath(const std::wstring& path);
// Starts a Linux program with arguments that need no quoting. Wine cannot wait for a Unix
// process: callers watch for its effect instead.
bool StartUnixProgram(const wchar_t* program, std::wstring commandLine);
// Makes `link` a link to the folder (or file) `target`. Wine 8's CreateSymbolicLinkW makes
// nothing yet reports success; there a Unix link, which Wine shows as a folder link, is made
// with ln.
bool PlantLink(const std::wstring& link, const std::wstring& target, bool toFolder = true);
