#pragma once
// Whether a flash tool wrote the image, from what it said and how it ended. A tool may print its
// success marker and then report a failure (a verify that went wrong after the write, a second
// pass that failed): only a run that ends with exit code 0, printed the marker and reported no
// error after it has written the firmware.
#include <string>
#include <utility>

// A line that reports an error or a failure: a word beginning "error" or "fail" in any case
// ("Error 280", "ERROR:", "errors", "FAILED", "failure"), unless a "0", "no" or "without" right
// before it says there was none ("0 errors", "No errors found", "without error").
bool IsToolErrorLine(const std::wstring& line);

class FlashVerdict {
public:
    explicit FlashVerdict(std::wstring successMarker) : m_marker(std::move(successMarker)) {}
    // Each complete line of the output, in order.
    void TakeLine(const std::wstring& line);
    [[nodiscard]] bool MarkerSeen() const { return m_markerSeen; }
    [[nodiscard]] bool ErrorAfterMarker() const { return m_errorAfterMarker; }
    // `ended`: the tool ran and ended by itself; `exitCode`: the tool's own.
    [[nodiscard]] bool Written(bool ended, unsigned long exitCode) const {
        return ended && exitCode == 0 && m_markerSeen && !m_errorAfterMarker;
    }

private:
    std::wstring m_marker;
    bool m_markerSeen = false;
    bool m_errorAfterMarker = false;
};
