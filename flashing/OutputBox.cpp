/*
 * Appends text to an edit box and drops the oldest lines once the box holds too much.
 * AppendToOutputBox makes the line table agree with the box, lets Append decide how much goes from
 * the front, then changes the box to match. Positions count from the last Reset, and a cut does
 * not renumber them.
 */
#include "flashing/OutputBox.h"

#include <algorithm>
#include <cwchar>
#include <string>

void COutputBoxLines::Reset(const wchar_t* text, size_t length) {
    m_lineEnds.clear();
    m_start = m_end = 0;
    m_endsWithCR = false;
    (void)Append(text, length, static_cast<size_t>(-1));
}

size_t COutputBoxLines::Append(const wchar_t* text, size_t length, size_t maxChars) {
    const Position before = m_start;
    bool lineStarts = true;
    for (size_t i = 0; i < length; ++i) {
        if (lineStarts && Length() > maxChars) {
            // With maxChars 10 and line ends at 3, 6, 9 and 12, `from` is 12 - 5 = 7, the search
            // for 9 finds the end at 9, and three characters stay.
            const Position from = m_end - maxChars / 2;
            // The first CR LF whose CR is at `from` or later; without one the cut falls at `from`.
            const auto end = std::lower_bound(m_lineEnds.begin(), m_lineEnds.end(), from + 2);
            m_start = end == m_lineEnds.end() ? from : *end;
            while (!m_lineEnds.empty() && m_lineEnds.front() < m_start + 2) m_lineEnds.pop_front();
            // A CR that ended the earlier text is cut too, so a following LF must not pair with
            // it.
            if (m_start == m_end) m_endsWithCR = false;
        }
        const wchar_t c = text[i];
        ++m_end;
        lineStarts = c == L'\n' && m_endsWithCR;
        if (lineStarts) m_lineEnds.push_back(m_end);
        m_endsWithCR = c == L'\r';
    }
    return static_cast<size_t>(m_start - before);
}

void AppendToOutputBox(HWND box, const wchar_t* text, COutputBoxLines& lines) {
    const size_t length = std::wcslen(text);
    size_t boxLength = static_cast<size_t>(::GetWindowTextLengthW(box));
    if (boxLength != lines.Length()) {
        // Someone else changed the box: learn its lines once from its text.
        std::wstring all(boxLength + 1, L'\0');
        boxLength = static_cast<size_t>(::GetWindowTextW(box, &all[0], static_cast<int>(boxLength + 1)));
        lines.Reset(all.c_str(), boxLength);
    }
    const size_t cut = lines.Append(text, length, kOutputBoxMaxChars);
    // The cut counts box and new text as one: with 100 characters in the box and a cut of 130, the
    // box is emptied and 30 characters of the text are skipped.
    const size_t fromBox = std::min(cut, boxLength);
    if (fromBox > 0) {
        ::SendMessageW(box, EM_SETSEL, 0, static_cast<LPARAM>(fromBox));
        ::SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    const WPARAM end = static_cast<WPARAM>(boxLength - fromBox);
    ::SendMessageW(box, EM_SETSEL, end, static_cast<LPARAM>(end));
    ::SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text + (cut - fromBox)));
    ::SendMessageW(box, EM_SCROLLCARET, 0, 0);
}
