#include "domain/flashing/FlashVerdict.h"

#include <cwctype>

#include "domain/strings/AsciiCase.h"

namespace {
bool IsLetter(wchar_t c) { return std::iswalpha(c) != 0; }

bool StartsWithFolded(const std::wstring& text, size_t at, const wchar_t* word) {
    for (size_t i = 0; word[i] != L'\0'; ++i)
        if (at + i >= text.size() || FoldAsciiCase(text[at + i]) != word[i]) return false;
    return true;
}

// The word before `at`, folded, with what separates it skipped.
std::wstring WordBefore(const std::wstring& line, size_t at) {
    size_t end = at;
    while (end > 0 && !std::iswalnum(line[end - 1])) --end;
    size_t start = end;
    while (start > 0 && std::iswalnum(line[start - 1])) --start;
    std::wstring word;
    for (size_t i = start; i < end; ++i) word += FoldAsciiCase(line[i]);
    return word;
}
}  // namespace

bool IsToolErrorLine(const std::wstring& line) {
    for (size_t at = 0; at < line.size(); ++at) {
        if (at > 0 && IsLetter(line[at - 1])) continue;  // inside a word: "terror", "nofail"
        if (!StartsWithFolded(line, at, L"error") && !StartsWithFolded(line, at, L"fail")) continue;
        const std::wstring before = WordBefore(line, at);
        if (before != L"0" && before != L"no" && before != L"without") return true;
    }
    return false;
}

void FlashVerdict::TakeLine(const std::wstring& line) {
    if (line.find(m_marker) != std::wstring::npos) {
        m_markerSeen = true;
        return;
    }
    // What a tool reports before its marker it has got past; what it reports after it, it has not.
    if (m_markerSeen && IsToolErrorLine(line)) m_errorAfterMarker = true;
}
