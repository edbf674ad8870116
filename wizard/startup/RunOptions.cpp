#include "wizard/startup/RunOptions.h"

#include <windows.h>
#include <shellapi.h>

#include "domain/strings/AsciiCase.h"
#include "platform/Holders.h"
#include "wizard/sheet/ExitCodes.h"

RunOptions RunOptionsFrom(const wchar_t* commandLine) {
    RunOptions options;
    if (commandLine == nullptr) return options;
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr) return options;
    UniqueLocal owner(reinterpret_cast<HLOCAL>(arguments));
    bool restart = false;
    bool noRestart = false;
    bool passive = false;
    std::wstring log;
    const auto unknown = [&options](const std::wstring& argument) {
        if (options.unknownSwitch.empty()) options.unknownSwitch = argument;
    };
    constexpr size_t kLogPrefix = 5;  // "/log:"
    for (int i = 1; i < count; ++i) {
        const std::wstring argument = arguments[i];
        if (EqualsIgnoringAsciiCase(argument, L"/quiet")) options.hidden = true;
        else if (EqualsIgnoringAsciiCase(argument, L"/passive")) passive = true;
        else if (EqualsIgnoringAsciiCase(argument, L"/restart")) restart = true;
        else if (EqualsIgnoringAsciiCase(argument, L"/norestart")) noRestart = true;
        else if (argument == L"/?") options.usage = true;
        else if (EqualsIgnoringAsciiCase(argument.substr(0, kLogPrefix), L"/log:") && argument.size() > kLogPrefix)
            log = argument.substr(kLogPrefix);
        else if (EqualsIgnoringAsciiCase(argument, L"/log") && i + 1 < count && !LooksLikeSwitch(arguments[i + 1]))
            log = arguments[++i];
        else if (LooksLikeSwitch(argument)) unknown(argument);
        // A deployment that misspells /quiet must not meet a box that nobody closes.
        if (MeansUnattended(argument)) options.unattendedIntent = true;
    }
    options.quiet = options.hidden || passive;
    // A restart nobody asked for plainly is never made.
    options.restart = options.quiet && restart && !noRestart;
    if (!log.empty()) {
        // Against the folder the caller started in: the program moves to its own folder later.
        wchar_t full[MAX_PATH] = {};
        const DWORD length = ::GetFullPathNameW(log.c_str(), MAX_PATH, full, nullptr);
        if (length == 0 || length >= MAX_PATH) unknown(L"/log:" + log);
        else options.logPath = full;
    }
    return options;
}

namespace {
// What a switch may begin with as typed, pasted from a document or written on a Chinese keyboard:
// the slash and the hyphen, the full-width and other slashes, and every dash and minus sign.
bool IsSwitchMark(wchar_t c) {
    switch (c) {
    case L'/':
    case L'-':
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015:  // hyphens and dashes
    case 0x2044: case 0x2212: case 0x2215:  // fraction slash, minus sign, division slash
    case 0xFE58: case 0xFE63:               // small em dash, small hyphen-minus
    case 0xFF0D: case 0xFF0F:               // full-width hyphen-minus and solidus
        return true;
    default:
        return false;
    }
}

// The switch's name without its marks and any value: "--Quiet:1" gives "quiet".
std::wstring SwitchName(const std::wstring& argument) {
    size_t start = 0;
    while (start < argument.size() && IsSwitchMark(argument[start])) ++start;
    std::wstring name = argument.substr(start, argument.find_first_of(L":=", start) - start);
    for (wchar_t& c : name)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return name;
}
}  // namespace

bool LooksLikeSwitch(const std::wstring& argument) { return !argument.empty() && IsSwitchMark(argument[0]); }

bool MeansUnattended(const std::wstring& argument) {
    if (!LooksLikeSwitch(argument)) return false;
    const std::wstring name = SwitchName(argument);
    for (const wchar_t* quiet : {L"quiet", L"q", L"qn", L"qb", L"passive", L"silent", L"s"})
        if (name == quiet) return true;
    return false;
}

CommandLineEnd CommandLineEndFor(const RunOptions& options) {
    CommandLineEnd end;
    // A switch the program does not know may be a misspelt /quiet or /norestart: the run it would
    // make is not the one asked for, so nothing starts.
    if (!options.unknownSwitch.empty()) {
        end.ends = true;
        end.showUsage = !options.quiet && !options.unattendedIntent;
        end.exitCode = ExitCode::kInvalidCommandLine;
    } else if (options.usage) {
        end.ends = true;
        end.showUsage = !options.quiet;
        end.exitCode = 0;
    }
    return end;
}

std::wstring RunOptionsArguments(const RunOptions& options) {
    if (!options.quiet) return {};
    return std::wstring(options.hidden ? L" /quiet" : L" /passive") + (options.restart ? L" /restart" : L" /norestart");
}
