/*
 * Converts in two calls, one to measure and one to fill; empty, oversized or failed input gives an
 * empty string.
 */
#include "domain/strings/Utf8.h"

#include <windows.h>

#include <climits>

std::string Utf8(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    // The explicit length leaves out the terminator.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &bytes[0], size, nullptr, nullptr);
    return bytes;
}
