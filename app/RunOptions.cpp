/*
 * Turns the command line into the unattended options, and the options back into arguments, so a
 * continuation can repeat the same answers.
 */
#include "app/RunOptions.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/Holders.h"
#include "strings/AsciiCase.h"

RunOptions RunOptionsFrom(const wchar_t* commandLine) {
    RunOptions options;
    if (commandLine == nullptr) return options;
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr) return options;
    // The argument array is one block from the local heap, freed here on leaving.
    UniqueLocal owner(reinterpret_cast<HLOCAL>(arguments));
    bool restart = false;
    bool noRestart = false;
    // Argument 0 is the program path. Unknown arguments, the run-mode number among them, are
    // passed over.
    for (int i = 1; i < count; ++i) {
        const std::wstring argument = arguments[i];
        if (EqualsIgnoringAsciiCase(argument, L"/quiet")) options.quiet = true;
        else if (EqualsIgnoringAsciiCase(argument, L"/restart")) restart = true;
        else if (EqualsIgnoringAsciiCase(argument, L"/norestart")) noRestart = true;
    }
    // A restart nobody asked for plainly is never made.
    options.restart = options.quiet && restart && !noRestart;
    return options;
}

std::wstring RunOptionsArguments(const RunOptions& options) {
    // Without /quiet a lone /restart has no effect, so nothing needs passing on.
    if (!options.quiet) return {};
    return options.restart ? L" /quiet /restart" : L" /quiet /norestart";
}
