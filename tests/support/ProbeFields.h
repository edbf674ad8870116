#pragma once
// The "name=value" lines by which probe programs report to the tests that start them. Header
// only, so a probe needs no test library.
#include <windows.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

// Prints one field as a line of UTF-8.
inline void PrintField(const char* name, const std::wstring& value) {
    // UTF-8 takes at most three bytes for one UTF-16 unit.
    std::string text(value.size() * 3 + 1, '\0');
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), &text[0],
                                           static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(size > 0 ? static_cast<size_t>(size) : 0);
    std::printf("%s=%s\n", name, text.c_str());
}

// The fields of a probe's output; of two lines with one name the later one counts.
inline std::map<std::string, std::string> ParseFields(const std::string& output) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t separator = line.find('=');
        if (separator != std::string::npos) fields[line.substr(0, separator)] = line.substr(separator + 1);
    }
    return fields;
}
