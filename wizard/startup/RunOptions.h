#pragma once
// The program's switches, anywhere on the command line after the program path (letter case
// ignored), as Windows Installer names them: /quiet runs without user input and without a window,
// /passive without user input with the pages shown, /restart and /norestart answer the restart
// question in such a run (no restart unless /restart is given; /norestart wins over it),
// /log:PATH (or /log PATH) writes the run log to PATH as well, /? asks for the usage. The
// run-mode number keeps its place as the first argument.
#include <string>

struct RunOptions {
    bool quiet = false;    // no user input: /quiet or /passive
    bool hidden = false;   // /quiet: no window either
    bool restart = false;  // only with quiet
    bool usage = false;    // /?
    // /log's path, made full against the current folder at the start; empty without /log.
    std::wstring logPath;
    // The first argument shaped as a switch that is none of the above; empty when there is none.
    std::wstring unknownSwitch;
    // An argument that means an unattended run however it is written (--quiet, –quiet, /Q, /passive):
    // a start it ends shows no box either.
    bool unattendedIntent = false;
};

RunOptions RunOptionsFrom(const wchar_t* commandLine);

// Whether an argument is meant as a switch: it starts with a slash or a dash of any kind ('/', '-',
// the full-width solidus, en and em dashes, the minus sign...). Only the program's own switches are
// taken; every other such argument ends the start. The rest is left to the run-mode number's rule.
bool LooksLikeSwitch(const std::wstring& argument);
// Whether a switch-shaped argument asks for a run without a user, whatever its marks, letter case
// or value.
bool MeansUnattended(const std::wstring& argument);

// What the command line alone decides, before anything is looked at, fetched or started.
struct CommandLineEnd {
    bool ends = false;       // the run does not start
    bool showUsage = false;  // the usage box comes first (never in an unattended run: nobody would close it)
    int exitCode = 0;
};
CommandLineEnd CommandLineEndFor(const RunOptions& options);

// The options as arguments for the continuation's run-once command: " /quiet /restart",
// " /passive /norestart"..., or empty for a run with a user. /log is not carried: the run after
// the restart logs where the program always does.
std::wstring RunOptionsArguments(const RunOptions& options);
