/*
 * Walks both texts in step, cutting one run of digits or of other characters from each, and lets
 * the first pair of runs that differ decide.
 */
#include "publish/VersionOrder.h"

namespace {
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The run of digits or of other characters that starts at `at`.
std::wstring Run(const std::wstring& text, size_t& at) {
    // The caller must pass `at` inside the text. At least one character is then taken, so the
    // comparing loop always moves on.
    const size_t start = at;
    const bool digits = IsDigit(text[at]);
    while (at < text.size() && IsDigit(text[at]) == digits) ++at;
    return text.substr(start, at - start);
}

// Without leading zeros the longer number is the larger, so no conversion can overflow: "0012"
// becomes "12" and beats "9" by length. All zeros become empty, so "0" equals "00".
int CompareNumbers(std::wstring a, std::wstring b) {
    a.erase(0, a.find_first_not_of(L'0') == std::wstring::npos ? a.size() : a.find_first_not_of(L'0'));
    b.erase(0, b.find_first_not_of(L'0') == std::wstring::npos ? b.size() : b.find_first_not_of(L'0'));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}
}  // namespace

int CompareVersionsNumerically(const std::wstring& a, const std::wstring& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::wstring left = Run(a, i);
        const std::wstring right = Run(b, j);
        int order = 0;
        if (IsDigit(left[0]) && IsDigit(right[0])) {
            order = CompareNumbers(left, right);
        } else {
            order = left.compare(right) < 0 ? -1 : (left == right ? 0 : 1);
        }
        if (order != 0) return order;
    }
    // One text is a prefix of the other here, apart from leading zeros, and the longer comes
    // later: "2.1" before "2.1.0".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
