/*
 * Parses the run-mode number out of a command line, and vets a recorded file name before it joins
 * another one.
 */
#include "domain/records/ResumeArgument.h"

#include <windows.h>
#include <shellapi.h>

#include "domain/strings/LeadingInteger.h"
#include "platform/Holders.h"

int ResumeArgumentFrom(const wchar_t* commandLine) {
    if (commandLine == nullptr) return 0;
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr) return 0;
    UniqueLocal owner(reinterpret_cast<HLOCAL>(arguments));
    // The program path is argument 0, so "a.exe 1612" has a count of 2 and gives 1612.
    return count >= 2 ? ParseLeadingInteger(arguments[1]) : 0;
}

bool IsPlainFileName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    if (name.front() == L'/' || name.front() == L'-') return false;
    for (wchar_t c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        // The no-break space and the ideographic space count as blanks too.
        if (c == L' ' || c == L'\t' || c == 0xA0 || c == 0x3000) return false;
        if (wcschr(L"\\/:\"'<>|*?", c) != nullptr) return false;
    }
    return true;
}
