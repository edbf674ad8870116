#pragma once
// The update page's output box: each text replaces the box's line in progress (what follows its
// last CR LF) and lands at its end, so a line a tool redraws is seen as it changes. While the box shows its last line it
// scrolls on to the new one; once the user has scrolled up it stays where they put it (their
// selection kept) until they scroll back to the end. A talkative tool never fills it: while it holds more than
// kOutputBoxMaxChars, the oldest lines give way before the next line, a whole line at a time.
#include <windows.h>

#include <cstddef>
#include <deque>

// The most characters the output box keeps; older lines give way to new ones beyond it.
constexpr int kOutputBoxMaxChars = 256 * 1024;

// Where the lines in the box end, so that making room never reads the box's text back.
class COutputBoxLines {
public:
    // Takes `text` as the box's whole content.
    void Reset(const wchar_t* text, size_t length);
    size_t Length() const { return static_cast<size_t>(m_end - m_start); }
    // Notes `text` appended one line at a time (a line ends after CR LF), each line preceded by
    // the trim that a box holding more than `maxChars` gets: its start up to the first line end
    // in its last `maxChars` / 2 characters goes. Returns how many characters at the start of the
    // box's text followed by `text` go.
    size_t Append(const wchar_t* text, size_t length, size_t maxChars);
    // Characters after the last CR LF: the line in progress.
    size_t OpenLength() const;
    // Notes the line in progress removed.
    void DropOpen();

private:
    using Position = unsigned long long;  // counts every character the box was ever given
    std::deque<Position> m_lineEnds;      // just after each CR LF still in the box
    Position m_start = 0;
    Position m_end = 0;
    bool m_endsWithCR = false;
};

// Shows `text` in the edit control `box` as described above.
void AppendToOutputBox(HWND box, const wchar_t* text, COutputBoxLines& lines);
