#pragma once
// The unattended mode's options, anywhere on the command line after the program path (letter
// case ignored): /quiet runs without user input, /restart and /norestart answer the restart
// question in such a run (no restart unless /restart is given; /norestart wins over it). The
// run-mode number keeps its place as the first argument.
#include <string>

struct RunOptions {
    bool quiet = false;
    bool restart = false;  // only with quiet
};

RunOptions RunOptionsFrom(const wchar_t* commandLine);

// The options as arguments for the continuation's run-once command: " /quiet /restart",
// " /quiet /norestart", or empty for a run with a user.
std::wstring RunOptionsArguments(const RunOptions& options);
