#pragma once
// The line state of a displayed tool run: cuts the tool's console output into lines as a console
// would show them (a carriage return lets the text after it replace the text before it), keeps
// every complete line for the caller's marker search and hands the lines on for display.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Tool bytes in the calling thread's ANSI code page, as UTF-16.
std::wstring DecodeToolText(const char* bytes, size_t length);

// Complete lines as the tool's bytes, in blocks that each end at a line's end: a growing log never
// copies what it holds, and each block decodes on its own as the lines in it would one by one.
class CToolLog {
public:
    void Clear();
    // `bytes` holds whole lines, each ending with its line feed.
    void Append(const char* bytes, size_t length);
    std::wstring Text() const;
    // True when a line holds `marker`, which has no CR or LF in it.
    bool LineContains(const std::wstring& marker) const;

private:
    std::vector<std::string> m_blocks;
};

class CToolOutput {
public:
    // Forgets all output and stops forwarding lines; called at the start of every displayed run.
    void Reset();
    void StartForwarding() { m_forwardOutput = true; }
    bool Forwarding() const { return m_forwardOutput; }
    // Takes bytes of the NUL-terminated chunk from `position` on, advancing it. True when a line
    // has been completed in m_lineBuffer, false when the chunk's end came first.
    bool TakeOutputLine(const char* chunk, size_t& position);
    // Takes a whole NUL-terminated chunk. While forwarding, the lines it completes go to
    // `showLines` together, in order, each with its CR LF, in one text.
    void ProcessOutputChunk(const char* chunk, const std::function<void(const std::wstring&)>& showLines);

    // Complete lines since the reset, empty ones included.
    int LineCount() const { return m_lineCount; }
    // Every complete line since the reset, each with its CR LF, and then the line in progress.
    std::wstring ToolText() const;
    // Whether ToolText() holds `marker`, without making the whole text when the marker has no
    // line end in it.
    bool ToolTextContains(const std::wstring& marker) const;

    static constexpr int kMaxPendingLength = 1000;

private:
    char m_lineBuffer[1024] = {};  // the line as of its last carriage return; CR LF once complete
    char m_pendingBuffer[1024] = {};  // bytes since the last CR or LF
    int m_pendingLength = 0;
    int m_lineCount = 0;
    bool m_forwardOutput = false;
    CToolLog m_toolLog;  // every complete line since the reset
};
