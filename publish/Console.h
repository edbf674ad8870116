#pragma once
// What the publisher tool prints: to a console as it is, to a pipe or file as UTF-8.
#include <windows.h>

#include <string>

void PrintLine(const std::wstring& text);       // standard output
void PrintErrorLine(const std::wstring& text);  // standard error
void PrintError(const std::wstring& text);      // standard error, without a line end (a prompt)
