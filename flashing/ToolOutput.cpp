#include "flashing/ToolOutput.h"

#include <windows.h>

#include <climits>
#include <cstring>

namespace {
// Big enough that a flood of short lines makes few blocks, small enough that the last block's
// unused room stays a minor cost.
constexpr size_t kLogBlockBytes = 64 * 1024;
// The output box spends about a tenth of a millisecond on each line it takes, and as much as a
// few dozen lines on each text: a flood's chunk of about 200 lines goes as one text, while a
// chunk of thousands of tiny lines is cut so that no text holds the user-interface thread long.
constexpr int kLinesShownTogether = 256;
}  // namespace

std::wstring DecodeToolText(const char* bytes, size_t length) {
    if (length == 0 || length > INT_MAX) return {};
    const int size = ::MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, static_cast<int>(length), nullptr, 0);
    if (size <= 0) return {};
    std::wstring text(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, static_cast<int>(length), &text[0], size);
    return text;
}

void CToolLog::Clear() { std::vector<std::string>().swap(m_blocks); }

void CToolLog::Append(const char* bytes, size_t length) {
    if (length == 0) return;
    if (m_blocks.empty() || m_blocks.back().size() + length > kLogBlockBytes) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(length > kLogBlockBytes ? length : kLogBlockBytes);
    }
    m_blocks.back().append(bytes, length);
}

std::wstring CToolLog::Text() const {
    // A line feed never starts a character, so block by block decodes as the whole would.
    size_t bytes = 0;
    for (const std::string& block : m_blocks) bytes += block.size();
    std::wstring text;
    text.reserve(bytes);  // no code page makes more UTF-16 units than bytes
    for (const std::string& block : m_blocks) text += DecodeToolText(block.data(), block.size());
    return text;
}

bool CToolLog::LineContains(const std::wstring& marker) const {
    // Without a line end in it, the marker can only be found within one line, so within one block.
    for (const std::string& block : m_blocks) {
        if (DecodeToolText(block.data(), block.size()).find(marker) != std::wstring::npos) return true;
    }
    return false;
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
        m_toolLog.Append(lines.data(), lines.size());
        if (m_forwardOutput && showLines) showLines(DecodeToolText(lines.data(), lines.size()));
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
    if (marker.find_first_of(L"\r\n") != std::wstring::npos) return ToolText().find(marker) != std::wstring::npos;
    return m_toolLog.LineContains(marker) ||
           DecodeToolText(m_lineBuffer, std::strlen(m_lineBuffer)).find(marker) != std::wstring::npos;
}
