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
    for (int i = 1; i < count; ++i) {
        const std::wstring argument = arguments[i];
        if (EqualsIgnoringAsciiCase(argument, L"/quiet")) options.quiet = true;
        else if (EqualsIgnoringAsciiCase(argument, L"/restart")) restart = true;
        else if (EqualsIgnoringAsciiCase(argument, L"/norestart")) noRestart = true;
        else if (argument == L"/?") options.usage = true;
        else if (LooksLikeSwitch(argument) && options.unknownSwitch.empty()) options.unknownSwitch = argument;
    }
    // A restart nobody asked for plainly is never made.
    options.restart = options.quiet && restart && !noRestart;
    return options;
}

bool LooksLikeSwitch(const std::wstring& argument) {
    if (argument.empty()) return false;
    if (argument[0] == L'/') return true;
    return argument[0] == L'-' && argument.size() > 1 && ::IsCharAlphaW(argument[1]);
}

CommandLineEnd CommandLineEndFor(const RunOptions& options) {
    CommandLineEnd end;
    // A switch the program does not know may be a misspelt /quiet or /norestart: the run it would
    // make is not the one asked for, so nothing starts.
    if (!options.unknownSwitch.empty()) {
        end.ends = true;
        end.showUsage = !options.quiet;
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
    return options.restart ? L" /quiet /restart" : L" /quiet /norestart";
}
