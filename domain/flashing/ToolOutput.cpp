#include "domain/flashing/ToolOutput.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>

#include "domain/files/RunLog.h"

namespace {
// The output box spends about a tenth of a millisecond on each line it takes, and as much as a
// few dozen lines on each text: a flood's chunk of about 200 lines goes as one text, while a
// chunk of thousands of tiny lines is cut so that no text holds the user-interface thread long.
constexpr int kLinesShownTogether = 256;

// How many of `bytes`' first bytes are whole characters in `codePage`: a lead byte, or the start
// of a UTF-8 sequence, whose character the next chunk completes is left out.
size_t WholeCharacters(const std::string& bytes, UINT codePage) {
    if (codePage == CP_UTF8) {
        size_t start = bytes.size();
        for (int back = 0; back < 4 && start > 0; ++back) {
            const auto byte = static_cast<unsigned char>(bytes[--start]);
            if ((byte & 0xC0) == 0x80) continue;
            const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return bytes.size() - start < length ? start : bytes.size();
        }
        return bytes.size();
    }
    CPINFO info = {};
    if (!::GetCPInfo(codePage, &info) || info.MaxCharSize < 2) return bytes.size();
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t length = ::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[at])) ? 2 : 1;
        if (at + length > bytes.size()) break;
        at += length;
    }
    return at;
}

// The last "NN%" in `line` with NN from 0 to 100; -1 when there is none.
int LastPercent(const std::wstring& line) {
    for (size_t at = line.rfind(L'%'); at != std::wstring::npos && at > 0; at = line.rfind(L'%', at - 1)) {
        size_t digits = 0;
        int value = 0;
        for (int scale = 1; digits < at && digits < 3 && iswdigit(line[at - digits - 1]); ++digits, scale *= 10)
            value += (line[at - digits - 1] - L'0') * scale;
        const bool alone = digits < at ? !iswdigit(line[at - digits - 1]) : true;
        if (digits > 0 && alone && value <= 100) return value;
        if (at == 0) break;
    }
    return -1;
}

std::wstring Trimmed(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t\r");
    if (first == std::wstring::npos) return {};
    return text.substr(first, text.find_last_not_of(L" \t\r") + 1 - first);
}

// A console tool's closing "Press any key..." says nothing about how the run went.
bool IsKeyPrompt(const std::wstring& line) {
    const std::wstring prompt = L"press any key";
    if (line.size() < prompt.size()) return false;
    for (size_t i = 0; i < prompt.size(); ++i)
        if (std::towlower(line[i]) != prompt[i]) return false;
    return true;
}

// Whether `marker` lies in `before` followed by `after` and reaches into `after`: what a search
// of the new text must add to the searches before it.
bool FoundAcross(std::wstring_view before, const std::wstring& after, const std::wstring& marker) {
    const size_t overlap = marker.empty() ? 0 : marker.size() - 1;
    const std::wstring_view end = before.substr(before.size() > overlap ? before.size() - overlap : 0);
    return (std::wstring(end) + after).find(marker) != std::wstring::npos;
}
}  // namespace

std::wstring DecodeToolText(const char* bytes, size_t length, UINT codePage) {
    if (length == 0 || length > INT_MAX) return {};
    const int size = ::MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(length), nullptr, 0);
    if (size <= 0) return {};
    std::wstring text(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(length), &text[0], size);
    return text;
}

void CToolLog::Clear() {
    std::wstring().swap(m_text);
    m_start = 0;
    m_leftOut = 0;
    m_watched.clear();
}

void CToolLog::Watch(const std::wstring& marker) { m_watched.push_back({marker, false}); }

void CToolLog::Append(const std::wstring& text) {
    if (text.empty()) return;
    const std::wstring_view before(m_text.data() + m_start, m_text.size() - m_start);
    for (Watched& watched : m_watched)
        if (!watched.seen) watched.seen = FoundAcross(before, text, watched.marker);
    m_text += text;
    // The log's own rule, applied as lines come: it then cuts the whole where it would have.
    const size_t cut = RunLogToolOutputCut(std::wstring_view(m_text).substr(m_start), m_leftOut);
    m_start += cut;
    m_leftOut += cut;
    // Let go once as much is dropped as is kept, so that a kept character moves about once
    // however the lines come.
    if (m_start >= kRunLogToolOutputChars) {
        m_text.erase(0, m_start);
        m_start = 0;
    }
}

bool CToolLog::Contains(const std::wstring& marker, const std::wstring& more) const {
    const std::wstring_view kept = std::wstring_view(m_text).substr(m_start);
    for (const Watched& watched : m_watched)
        if (watched.marker == marker) return watched.seen || FoundAcross(kept, more, marker);
    return (std::wstring(kept) + more).find(marker) != std::wstring::npos;
}

CToolOutput::CToolOutput(UINT codePage) : m_codePage(codePage == CP_OEMCP ? ::GetOEMCP() : codePage) {}

void CToolOutput::Reset() {
    m_pending.clear();
    std::wstring().swap(m_line);
    m_column = 0;
    m_shownLine.clear();
    m_lineCount = 0;
    m_percent = -1;
    m_toolLog.Clear();
    m_verdict = nullptr;
    m_forwardOutput = false;
}

void CToolOutput::TakePending(bool all) {
    const size_t whole = all ? m_pending.size() : WholeCharacters(m_pending, m_codePage);
    if (whole == 0) return;
    const std::wstring text = DecodeToolText(m_pending.data(), whole, m_codePage);
    m_pending.erase(0, whole);
    if (m_column < kMaxLineChars) {
        const size_t length = std::min(text.size(), kMaxLineChars - m_column);
        m_line.replace(m_column, std::min(length, m_line.size() - m_column), text, 0, length);
        m_column += length;
    }
    const int percent = LastPercent(m_line);
    if (percent >= 0) m_percent = percent;
}

void CToolOutput::EndLine(std::wstring& lines) {
    if (m_verdict != nullptr) m_verdict->TakeLine(m_line);
    m_line += L"\r\n";
    m_toolLog.Append(m_line);
    lines += m_line;
    ++m_lineCount;
    m_line.clear();
    m_column = 0;
}

void CToolOutput::Show(std::wstring& lines, const ShowText& show) {
    if (!m_forwardOutput || !show || (lines.empty() && m_line == m_shownLine)) {
        lines.clear();
        return;
    }
    m_shownLine = m_line;
    show(lines + m_line);
    lines.clear();
}

void CToolOutput::ProcessOutputChunk(const char* chunk, const ShowText& show) {
    std::wstring lines;
    int count = 0;
    for (const char* byte = chunk; *byte != '\0'; ++byte) {
        if (*byte != '\r' && *byte != '\n') {
            m_pending += *byte;
            continue;
        }
        // Neither byte is ever part of a character in a console's code page.
        TakePending(true);
        if (*byte == '\r') {
            m_column = 0;
            continue;
        }
        EndLine(lines);
        // A flood's chunk goes as a few texts, so that none holds the user-interface thread long.
        if (++count == kLinesShownTogether) {
            Show(lines, show);
            count = 0;
        }
    }
    TakePending(false);
    Show(lines, show);
}

void CToolOutput::Finish(const ShowText& show) {
    TakePending(true);
    if (m_line.empty()) return;
    std::wstring lines;
    EndLine(lines);
    Show(lines, show);
}

std::wstring CToolOutput::ToolText() const { return m_toolLog.Text() + m_line; }

bool CToolOutput::ToolTextContains(const std::wstring& marker) const { return m_toolLog.Contains(marker, m_line); }

std::wstring CToolOutput::LastLine() const {
    const std::wstring text = ToolText();
    size_t end = text.size();
    while (end > 0) {
        const size_t start = text.find_last_of(L'\n', end - 1);
        const size_t from = start == std::wstring::npos ? 0 : start + 1;
        const std::wstring line = Trimmed(text.substr(from, end - from));
        if (!line.empty() && !IsKeyPrompt(line)) return line;
        if (start == std::wstring::npos) break;
        end = start;
    }
    return {};
}
