#pragma once
// The line state of a displayed tool run: cuts the tool's console output into lines as a console
// would show them (a carriage return lets the text after it replace the text before it), keeps
// every complete line for the caller's marker search and hands each one on for display.
#include <cstddef>
#include <functional>
#include <string>

// Tool bytes in the calling thread's ANSI code page, as UTF-16.
std::wstring DecodeToolText(const char* bytes, size_t length);

class CToolOutput {
public:
    // Forgets all output and stops forwarding lines; called at the start of every displayed run.
    void Reset();
    // Takes bytes of the NUL-terminated chunk from `position` on, advancing it. True when a line
    // has been completed in m_lineBuffer, false when the chunk's end came first.
    bool TakeOutputLine(const char* chunk, size_t& position);
    // Takes a whole NUL-terminated chunk; each complete line goes to `showLine` while
    // m_forwardOutput is set.
    void ProcessOutputChunk(const char* chunk, const std::function<void(const std::wstring&)>& showLine);

    static constexpr int kMaxPendingLength = 1000;

    char m_lineBuffer[1024] = {};  // the line as of its last carriage return; CR LF once complete
    char m_pendingBuffer[1024] = {};  // bytes since the last CR or LF
    int m_pendingLength = 0;
    int m_lineCount = 0;
    bool m_forwardOutput = false;
    std::wstring m_toolLog;   // every complete line since the reset, each with its CR LF
    std::wstring m_toolText;  // m_toolLog and the line in progress, as of the last chunk's end
};
