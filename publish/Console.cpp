#include "publish/Console.h"

#include "domain/strings/Utf8.h"

namespace {
void WriteLine(DWORD which, const std::wstring& text) {
    const HANDLE out = ::GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    const std::wstring line = text + L"\r\n";
    DWORD mode = 0;
    DWORD written = 0;
    if (::GetConsoleMode(out, &mode)) {
        ::WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        return;
    }
    const std::string bytes = Utf8(line);
    if (bytes.empty()) return;
    ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
}  // namespace

void PrintLine(const std::wstring& text) { WriteLine(STD_OUTPUT_HANDLE, text); }
void PrintErrorLine(const std::wstring& text) { WriteLine(STD_ERROR_HANDLE, text); }
