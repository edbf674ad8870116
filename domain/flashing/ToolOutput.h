#pragma once
// The line state of a displayed tool run: cuts the tool's console output into lines as a console
// would show them (a carriage return lets the text after it replace the text before it), keeps
// the end of the output that the run log takes, looks for the caller's markers in every line, and
// hands the lines on for display.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Tool bytes in the calling thread's ANSI code page, as UTF-16.
std::wstring DecodeToolText(const char* bytes, size_t length);

// The end of a run's output as whole lines of text, no longer than the run log takes of it, and
// how many characters came before it: a flood costs no more memory than a short run. The markers
// watched are looked for in all of the output as it arrives.
class CToolLog {
public:
    // Forgets the text and the watched markers.
    void Clear();
    // Named before the text that may hold it arrives. Markers are short: one that spans lines is
    // found as long as it is much shorter than the text kept.
    void Watch(const std::wstring& marker);
    // `text` holds whole lines, each ending with its line feed.
    void Append(const std::wstring& text);
    std::wstring Text() const { return m_text.substr(m_start); }
    size_t LeftOut() const { return m_leftOut; }
    // Whether the output followed by `more` holds `marker`: all of it for a watched marker, the
    // text kept for another.
    bool Contains(const std::wstring& marker, const std::wstring& more) const;

private:
    struct Watched {
        std::wstring marker;
        bool seen;
    };
    std::wstring m_text;  // the text kept from m_start on; what is before it is dropped
    size_t m_start = 0;
    size_t m_leftOut = 0;
    std::vector<Watched> m_watched;
};

class CToolOutput {
public:
    // Forgets all output and the watched markers and stops forwarding lines; called at the start
    // of every displayed run.
    void Reset();
    // Names a marker that ToolTextContains() will be asked about, after Reset() and before the
    // output comes: each line is looked at once as it completes, so the marker is found however
    // long ago its line left the end that is kept.
    void Watch(const std::wstring& marker) { m_toolLog.Watch(marker); }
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
    // The end of the output since the reset that the run log takes: the last complete lines, each
    // with its CR LF, and then the line in progress.
    std::wstring ToolText() const;
    // Characters of complete lines before ToolText()'s start.
    size_t LeftOutChars() const { return m_toolLog.LeftOut(); }
    // Whether the output since the reset, with the line in progress, holds `marker`: anywhere for
    // a watched marker, in ToolText() for another.
    bool ToolTextContains(const std::wstring& marker) const;

    static constexpr int kMaxPendingLength = 1000;

private:
    char m_lineBuffer[1024] = {};  // the line as of its last carriage return; CR LF once complete
    char m_pendingBuffer[1024] = {};  // bytes since the last CR or LF
    int m_pendingLength = 0;
    int m_lineCount = 0;
    bool m_forwardOutput = false;
    CToolLog m_toolLog;
};
