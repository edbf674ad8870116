/*
 * Reads one line from standard input by one of two routes and refuses an empty result. A console
 * is read as wide characters with echo off and converted to UTF-8; a pipe or file is read as raw
 * bytes, with no conversion. Whether GetConsoleMode succeeds tells the two apart, both here and
 * for PassphraseFromConsole.
 */
#include "publish/Passphrase.h"

#include <windows.h>

#include "domain/strings/Utf8.h"
#include "publish/Console.h"

namespace {
constexpr size_t kMaxPassphraseBytes = 1024;

// Typed text never stays in memory once read.
void Wipe(std::wstring& text) {
    if (!text.empty()) ::SecureZeroMemory(&text[0], text.size() * sizeof(wchar_t));
    text.clear();
}
}  // namespace

bool PassphraseFromConsole() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

bool ReadPassphrase(const std::wstring& prompt, std::string& passphrase, std::wstring& error) {
    passphrase.clear();
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode)) {
        PrintError(prompt);
        ::SetConsoleMode(input, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
        std::wstring typed(kMaxPassphraseBytes, L'\0');
        DWORD read = 0;
        const BOOL done = ::ReadConsoleW(input, &typed[0], static_cast<DWORD>(typed.size()), &read, nullptr);
        ::SetConsoleMode(input, mode);
        // With echo off the user's Enter is not shown either, so the prompt's line is ended here.
        PrintErrorLine(L"");
        typed.resize(done ? read : 0);
        while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
        passphrase = Utf8(typed);
        Wipe(typed);
    } else {
        // One byte at a time: what follows the line stays for whoever reads next.
        char c = 0;
        DWORD read = 0;
        // At the end of a file ReadFile succeeds with zero bytes, so without the read == 1 test
        // the last character would be added again and again.
        while (passphrase.size() <= kMaxPassphraseBytes && ::ReadFile(input, &c, 1, &read, nullptr) && read == 1 &&
               c != '\n')
            passphrase.push_back(c);
        if (!passphrase.empty() && passphrase.back() == '\r') passphrase.pop_back();
    }
    if (passphrase.empty()) {
        error = L"no passphrase given: type it when asked, or give it as a line on standard input";
        return false;
    }
    return true;
}
