#include "wizard/flashing/OutputBox.h"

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
            const Position from = m_end - maxChars / 2;
            // The first CR LF whose CR is at `from` or later; without one the cut falls at `from`.
            const auto end = std::lower_bound(m_lineEnds.begin(), m_lineEnds.end(), from + 2);
            m_start = end == m_lineEnds.end() ? from : *end;
            while (!m_lineEnds.empty() && m_lineEnds.front() < m_start + 2) m_lineEnds.pop_front();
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

size_t COutputBoxLines::OpenLength() const {
    const Position lineStart = m_lineEnds.empty() ? m_start : std::max(m_start, m_lineEnds.back());
    return static_cast<size_t>(m_end - lineStart);
}

void COutputBoxLines::DropOpen() {
    m_end -= OpenLength();
    m_endsWithCR = false;
}

namespace {
// Whether the box shows its last line: then it follows the output; otherwise the user has
// scrolled up to read, and the view stays where they put it.
bool ShowsLastLine(HWND box) {
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    if (!::GetScrollInfo(box, SB_VERT, &info) || info.nPage == 0) return true;
    return info.nPos + static_cast<int>(info.nPage) > info.nMax;
}
}  // namespace

void AppendToOutputBox(HWND box, const wchar_t* text, COutputBoxLines& lines) {
    const size_t length = std::wcslen(text);
    size_t boxLength = static_cast<size_t>(::GetWindowTextLengthW(box));
    if (boxLength != lines.Length()) {
        // Someone else changed the box: learn its lines once from its text.
        std::wstring all(boxLength + 1, L'\0');
        boxLength = static_cast<size_t>(::GetWindowTextW(box, &all[0], static_cast<int>(boxLength + 1)));
        lines.Reset(all.c_str(), boxLength);
    }
    const bool follow = ShowsLastLine(box);
    // Scrolled up: the first line in view and the user's selection, by character, to put back.
    DWORD selStart = 0;
    DWORD selEnd = 0;
    size_t firstShown = 0;
    if (!follow) {
        ::SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
        const LRESULT line = ::SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0);
        firstShown = static_cast<size_t>(::SendMessageW(box, EM_LINEINDEX, static_cast<WPARAM>(line), 0));
        ::SendMessageW(box, WM_SETREDRAW, FALSE, 0);
    }
    // The line in progress goes: the text brings it as it stands now.
    const size_t open = lines.OpenLength();
    lines.DropOpen();
    const size_t closed = boxLength - open;
    const size_t cut = lines.Append(text, length, kOutputBoxMaxChars);
    const size_t fromBox = std::min(cut, closed);
    if (fromBox > 0) {
        ::SendMessageW(box, EM_SETSEL, 0, static_cast<LPARAM>(fromBox));
        ::SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    ::SendMessageW(box, EM_SETSEL, static_cast<WPARAM>(closed - fromBox), static_cast<LPARAM>(boxLength - fromBox));
    ::SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text + (cut - fromBox)));
    if (follow) {
        ::SendMessageW(box, EM_SCROLLCARET, 0, 0);
        return;
    }
    // Text that gave way at the start moves what stays up by as much; what was in view and is
    // gone leaves the oldest line kept at the top.
    auto kept = [fromBox](size_t at) { return static_cast<LPARAM>(at > fromBox ? at - fromBox : 0); };
    ::SendMessageW(box, EM_SETSEL, static_cast<WPARAM>(kept(selStart)), kept(selEnd));
    const LRESULT wanted = ::SendMessageW(box, EM_LINEFROMCHAR, static_cast<WPARAM>(kept(firstShown)), 0);
    const LRESULT shown = ::SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0);
    ::SendMessageW(box, EM_LINESCROLL, 0, wanted - shown);
    ::SendMessageW(box, WM_SETREDRAW, TRUE, 0);
    ::RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
}
