/*
 * Rebuilds the text in one pass, with each unescaped quote switching copying on or off: ab "c\"d"
 * e "f" becomes c"df.
 */
#include "domain/strings/UnescapeValue.h"

void UnescapeValue(std::wstring& text) {
    std::wstring value;
    value.reserve(text.size());
    bool inside = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (inside && c == L'\\') {
            // A backslash that ends the text is dropped.
            if (i + 1 < text.size()) {
                ++i;
                value.push_back(text[i] == L'n' ? L'\n' : text[i]);
            }
        } else if (c == L'"') {
            inside = !inside;
        } else if (inside) {
            value.push_back(c);
        }
    }
    text.swap(value);
}
