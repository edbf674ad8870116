#include "flashing/ToolOutput.h"

#include <windows.h>

#include <climits>
#include <cstring>

std::wstring DecodeToolText(const char* bytes, size_t length) {
    if (length == 0 || length > INT_MAX) return {};
    const int size = ::MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, static_cast<int>(length), nullptr, 0);
    if (size <= 0) return {};
    std::wstring text(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, static_cast<int>(length), &text[0], size);
    return text;
}

void CToolOutput::Reset() {
    m_pendingLength = 0;
    m_lineCount = 0;
    m_lineBuffer[0] = '\0';
    m_pendingBuffer[0] = '\0';
    m_toolLog.clear();
    m_toolText.clear();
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

void CToolOutput::ProcessOutputChunk(const char* chunk, const std::function<void(const std::wstring&)>& showLine) {
    size_t position = 0;
    while (TakeOutputLine(chunk, position)) {
        const std::wstring line = DecodeToolText(m_lineBuffer, std::strlen(m_lineBuffer));
        m_toolLog += line;
        ++m_lineCount;
        if (m_forwardOutput && showLine) showLine(line);
        m_lineBuffer[0] = '\0';
    }
    m_toolText = m_toolLog + DecodeToolText(m_lineBuffer, std::strlen(m_lineBuffer));
}
