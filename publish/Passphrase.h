#pragma once
// The passphrase of the signing key: typed at the console without echo, or one line from a pipe
// (a script's secret store), never from the command line, where other users see it.
#include <string>

// Shows the prompt on standard error and reads a line from standard input, without its line end,
// as UTF-8. False with the reason when there is none.
bool ReadPassphrase(const std::wstring& prompt, std::string& passphrase, std::wstring& error);

// Whether standard input is a console, where a new passphrase is asked twice.
bool PassphraseFromConsole();
