#include "domain/flashing/ToolOutput.h"

#include <windows.h>

#include <climits>
#include <cstring>

#include "domain/files/RunLog.h"

namespace {
// The output box spends about a tenth of a millisecond on each line it takes, and as much as a
// few dozen lines on each text: a flood's chunk of about 200 lines goes as one text, while a
// chunk of thousands of tiny lines is cut so that no text holds the user-interface thread long.
constexpr int kLinesShownTogether = 256;

// Whether `marker` lies in `before` followed by `after` and reaches into `after`: what a search
// of the new text must add to the searches before it.
bool FoundAcross(std::wstring_view before, const std::wstring& after, const std::wstring& marker) {
    const size_t overlap = marker.empty() ? 0 : marker.size() - 1;
    const std::wstring_view end = before.substr(before.size() > overlap ? before.size() - overlap : 0);
    return (std::wstring(end) + after).find(marker) != std::wstring::npos;
}
}  // namespace

std::wstring DecodeToolText(const char* bytes, size_t length) {
    if (length == 0 || length > INT_MAX) return {};
    const int size = ::MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, static_cast<int>(length), nullptr, 0);
    if (size <= 0) return {};
    std::wstring text(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, static_cast<int>(length), &text[0], size);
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

void CToolOutput::Reset() {
    m_pendingLength = 0;
    m_lineCount = 0;
    m_lineBuffer[0] = '\0';
    m_pendingBuffer[0] = '\0';
    m_toolLog.Clear();
    m_forwardOutput = false;
}

bool CToolOutput::TakeOutputLine(const char* chunk, size_t& position) {
    for (char byte = chunk[position]; byte != '\0'; byte = chunk[++position]) {
        if (byte == '\n') {
            // Pending bytes without a carriage return before the feed are dropped.
            const size_t length = std::strlen(m_lineBuffer);
            // At most 1,000 bytes come from the pending buffer, so CR LF and the NUL always fit
            // while the caller empties the line after each one.
            if (length + 3 <= sizeof(m_lineBuffer)) std::memcpy(m_lineBuffer + length, "\r\n", 3);
            m_pendingLength = 0;
            ++position;
            return true;
        }
        if (byte == '\r') {
            if (m_pendingLength > 0) {
                std::memcpy(m_lineBuffer, m_pendingBuffer, static_cast<size_t>(m_pendingLength));
                m_lineBuffer[m_pendingLength] = '\0';
            }
            m_pendingLength = 0;
        } else if (m_pendingLength < kMaxPendingLength) {
            m_pendingBuffer[m_pendingLength++] = byte;
        }
    }
    return false;
}

void CToolOutput::ProcessOutputChunk(const char* chunk, const std::function<void(const std::wstring&)>& showLines) {
    // Complete lines as bytes, shown together: each line its own would cost the page a round trip.
    std::string lines;
    int count = 0;
    const auto takeLines = [&] {
        if (lines.empty()) return;
        // A line feed never starts a character, so lines decode apart as they would together.
        const std::wstring text = DecodeToolText(lines.data(), lines.size());
        m_toolLog.Append(text);
        if (m_forwardOutput && showLines) showLines(text);
        lines.clear();
        count = 0;
    };
    size_t position = 0;
    while (TakeOutputLine(chunk, position)) {
        lines += m_lineBuffer;
        ++m_lineCount;
        m_lineBuffer[0] = '\0';
        if (++count == kLinesShownTogether) takeLines();
    }
    takeLines();
}

std::wstring CToolOutput::ToolText() const {
    return m_toolLog.Text() + DecodeToolText(m_lineBuffer, std::strlen(m_lineBuffer));
}

bool CToolOutput::ToolTextContains(const std::wstring& marker) const {
    return m_toolLog.Contains(marker, DecodeToolText(m_lineBuffer, std::strlen(m_lineBuffer)));
}
