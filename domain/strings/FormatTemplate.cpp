/*
 * Expands a pattern in one pass from left to right; inserted arguments are not scanned again, so a
 * "%s" inside one stays as text.
 */
#include "domain/strings/FormatTemplate.h"

std::wstring FormatTemplate(const std::wstring& pattern, std::initializer_list<std::wstring> arguments) {
    std::wstring text;
    auto next = arguments.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A "%" that ends the pattern is copied as it stands.
        if (pattern[i] == L'%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == L's') {
                if (next != arguments.end()) text += *next++;
                ++i;
                continue;
            }
            if (pattern[i + 1] == L'%') {
                text.push_back(L'%');
                ++i;
                continue;
            }
        }
        text.push_back(pattern[i]);
    }
    return text;
}
