/*
 * Writes UTF-16 text to a standard stream, choosing on each call between the console's wide output
 * and UTF-8 bytes for a redirected stream.
 */
#include "publish/Console.h"

#include "domain/strings/Utf8.h"

namespace {
void Write(DWORD which, const std::wstring& line) {
    const HANDLE out = ::GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    DWORD written = 0;
    // GetConsoleMode succeeds only on a console handle, so its failure means a pipe or file, which
    // WriteConsoleW cannot write to.
    if (::GetConsoleMode(out, &mode)) {
        ::WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        return;
    }
    const std::string bytes = Utf8(line);
    if (bytes.empty()) return;
    ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
}  // namespace

void PrintLine(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, text + L"\r\n"); }
void PrintErrorLine(const std::wstring& text) { Write(STD_ERROR_HANDLE, text + L"\r\n"); }
void PrintError(const std::wstring& text) { Write(STD_ERROR_HANDLE, text); }
