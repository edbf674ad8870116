#pragma once
// The line state of a displayed tool run: the tool's console output cut into lines as a console
// shows them, the end of it that the run log takes, the caller's markers looked for in every line,
// and what the output box shows handed on.
#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/flashing/FlashVerdict.h"

// Tool bytes in `codePage` (by default the calling thread's ANSI code page), as UTF-16.
std::wstring DecodeToolText(const char* bytes, size_t length, UINT codePage = CP_THREAD_ACP);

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

// A tool's console output as a console shows it: a carriage return takes the cursor back to the
// line's start and the text after it overwrites what was there, a line feed (alone or after a
// carriage return) ends the line. Bytes are decoded in the code page given (the console's OEM one
// by default), whole characters at a time, so a character cut by a chunk's end is never split.
// Keeps the end of the output that the run log takes, looks for the caller's markers in every
// line, and hands on what the output box shows.
class CToolOutput {
public:
    // What the box shows next: the lines completed since the last text, each with its CR LF, then
    // the line in progress as it stands now (no line end), which the next text replaces.
    using ShowText = std::function<void(const std::wstring&)>;

    explicit CToolOutput(UINT codePage = CP_OEMCP);
    // Forgets all output and the watched markers and stops forwarding; called at the start of
    // every displayed run.
    void Reset();
    // Names a marker that ToolTextContains() will be asked about, after Reset() and before the
    // output comes: each line is looked at once as it completes, so the marker is found however
    // long ago its line left the end that is kept.
    void Watch(const std::wstring& marker) { m_toolLog.Watch(marker); }
    // Hands each complete line to `verdict` until the next reset; it must outlive the run.
    void Judge(FlashVerdict& verdict) { m_verdict = &verdict; }
    void StartForwarding() { m_forwardOutput = true; }
    bool Forwarding() const { return m_forwardOutput; }
    // Takes a whole NUL-terminated chunk. While forwarding, `show` gets one text for it (or a few
    // for a chunk of very many lines), and none when the box would show what it shows already.
    void ProcessOutputChunk(const char* chunk, const ShowText& show);
    // The tool has ended: a last line without its end is a line too, shown with its CR LF.
    void Finish(const ShowText& show);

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
    // The last line with more than blanks in it, the line in progress included, trimmed; a
    // closing "Press any key..." does not count.
    std::wstring LastLine() const;
    // The last percentage (0 to 100, as "NN%") the tool printed; -1 before any.
    int Percent() const { return m_percent; }

    // A line keeps its first this many characters; a console's lines are far shorter.
    static constexpr size_t kMaxLineChars = 1000;

private:
    // Decodes the whole characters of m_pending onto the line at the cursor; with `all`, a
    // character cut short too.
    void TakePending(bool all);
    // The line in progress is complete: it goes to the log and to `lines`.
    void EndLine(std::wstring& lines);
    // Hands `lines` and the line in progress to `show` unless the box shows them already.
    void Show(std::wstring& lines, const ShowText& show);

    UINT m_codePage;
    std::string m_pending;  // bytes since the last CR, LF or chunk end not yet decoded
    std::wstring m_line;    // the line in progress as drawn so far
    size_t m_column = 0;    // where the next character lands in m_line
    std::wstring m_shownLine;  // the line in progress as the box last got it
    int m_lineCount = 0;
    int m_percent = -1;
    bool m_forwardOutput = false;
    CToolLog m_toolLog;
    FlashVerdict* m_verdict = nullptr;
};
