#include "publish/AccessLog.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
// The first `a` or `b` in [begin, end), or end; sixteen bytes at a time as FindByte.
const char* FindEither(const char* begin, const char* end, char a, char b) {
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(a), second = _mm_set1_epi8(b);
    for (; end - begin >= 16; begin += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, first), _mm_cmpeq_epi8(bytes, second)));
        if (mask != 0) return begin + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; begin < end; ++begin)
        if (*begin == a || *begin == b) return begin;
    return end;
}
}  // namespace

const char* FindByte(const char* begin, const char* end, char c) { return FindEither(begin, end, c, c); }

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of each byte as a hexadecimal digit, -1 for none: looked up rather than tested, since
// the digits and letters of an identity alternate at random and mislead the processor's guesses.
struct HexDigits {
    signed char value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                       : -1);
    }
};
constexpr HexDigits kHexDigits;

int HexValue(char c) { return kHexDigits.value[static_cast<unsigned char>(c)]; }

// Digits at `text[at]`, `count` of them; -1 when any is no digit.
long Number(std::string_view text, size_t at, size_t count) {
    long value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!IsDigit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

long long DaysFromCivil(long year, long month, long day) {
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<long long>(era) * 146097 + dayOfEra - 719468;
}

// 1 to 12 for the month's three letters, 0 for none. Compared by hand: the C runtime's memcmp
// under Wine is a call per byte's worth of work, on every line.
long MonthOf(const char* name) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (long m = 0; m < 12; ++m)
        if (kMonths[m * 3] == name[0] && kMonths[m * 3 + 1] == name[1] && kMonths[m * 3 + 2] == name[2]) return m + 1;
    return 0;
}

// "18/Dec/2026:02:59:01 +0000", the servers' local time with its offset.
bool ParseLogTime(std::string_view text, long long& seconds) {
    if (text.size() != 26 || text[2] != '/' || text[6] != '/' || text[11] != ':' || text[14] != ':' ||
        text[17] != ':' || text[20] != ' ' || (text[21] != '+' && text[21] != '-'))
        return false;
    const long day = Number(text, 0, 2), year = Number(text, 7, 4), hour = Number(text, 12, 2),
               minute = Number(text, 15, 2), second = Number(text, 18, 2), zone = Number(text, 22, 4);
    const long month = MonthOf(text.data() + 3);
    if (day < 1 || day > 31 || month == 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60 || zone < 0)
        return false;
    const long offset = (zone / 100 * 60 + zone % 100) * 60 * (text[21] == '-' ? -1 : 1);
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return true;
}

// A query value with %XX and '+' decoded, as a view into the value itself when it has neither;
// false for a broken escape.
bool Decode(std::string_view value, std::string_view& decoded, std::string& out) {
    bool escaped = false;
    for (char c : value) escaped |= c == '%' || c == '+';
    if (!escaped) {
        decoded = value;
        return true;
    }
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else {
            if (i + 2 >= value.size()) return false;
            const int high = HexValue(value[i + 1]), low = HexValue(value[i + 2]);
            if (high < 0 || low < 0) return false;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
    }
    decoded = out;
    return true;
}

// A query parameter's name, compared without the C runtime (see MonthOf).
template <size_t N>
bool Is(std::string_view name, const char (&wanted)[N]) {
    if (name.size() != N - 1) return false;
    for (size_t i = 0; i + 1 < N; ++i)
        if (name[i] != wanted[i]) return false;
    return true;
}

bool ParseId(std::string_view text, unsigned long long& id) {
    if (text.size() != 16) return false;
    unsigned long long value = 0;
    int invalid = 0;
    for (char c : text) {
        const int digit = HexValue(c);
        invalid |= digit;
        value = value << 4 | static_cast<unsigned>(digit & 15);
    }
    if (invalid < 0) return false;
    id = value;
    return true;
}

// The closing quote of a quoted field that starts after `from`; servers escape a quote inside it
// (nginx as \x22, Apache as \").
size_t ClosingQuote(std::string_view line, size_t from) {
    for (size_t at = from; at < line.size(); ++at) {
        at = static_cast<size_t>(FindByte(line.data() + at, line.data() + line.size(), '"') - line.data());
        if (at == line.size()) return std::string_view::npos;
        size_t backslashes = 0;
        while (at - backslashes > from && line[at - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return at;
    }
    return std::string_view::npos;
}

// The query's name=value pairs from `at` to the URL's end: a space, or the request's `end`.
LogLine ReadQuery(const char* at, const char* end, TabletReport& report) {
    bool version = false, hasId = false, hasFrom = false, hasTo = false, hasResult = false;
    for (;; ++at) {
        const char* pairEnd = FindEither(at, end, '&', ' ');
        const char* equals = at;
        while (equals < pairEnd && *equals != '=') ++equals;
        if (equals < pairEnd) {
            const std::string_view name(at, static_cast<size_t>(equals - at));
            const std::string_view value(equals + 1, static_cast<size_t>(pairEnd - equals - 1));
            if (Is(name, "v")) version = Is(value, "1");
            else if (Is(name, "id")) hasId = ParseId(value, report.id);
            else if (Is(name, "from")) hasFrom = Decode(value, report.from, report.decoded[0]);
            else if (Is(name, "to")) hasTo = Decode(value, report.to, report.decoded[1]);
            else if (Is(name, "result")) hasResult = Decode(value, report.result, report.decoded[2]) && !report.result.empty();
        }
        if (pairEnd == end || *pairEnd == ' ') break;
        at = pairEnd;
    }
    if (!version) return LogLine::kOther;
    return hasId && hasFrom && hasTo && hasResult ? LogLine::kReport : LogLine::kMalformed;
}
}  // namespace

LogLine ReadLogLine(std::string_view line, TabletReport& report) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // host ident user [time] "request" status bytes, then for the Combined format "referer" "agent".
    const size_t bracket = static_cast<size_t>(FindByte(line.data(), line.data() + line.size(), '[') - line.data());
    if (bracket == line.size() || bracket < 6 || line[bracket - 1] != ' ') return LogLine::kMalformed;
    const size_t open = bracket - 1;
    const size_t close = open + 2 + 26;
    if (close + 2 >= line.size() || line[close] != ']' || line[close + 1] != ' ' || line[close + 2] != '"' ||
        !ParseLogTime(line.substr(open + 2, 26), report.time))
        return LogLine::kMalformed;
    const size_t requestStart = close + 3;
    const size_t requestEnd = ClosingQuote(line, requestStart);
    if (requestEnd == std::string_view::npos || requestEnd + 5 > line.size() || line[requestEnd + 1] != ' ' ||
        Number(line, requestEnd + 2, 3) < 100)
        return LogLine::kMalformed;
    const size_t bytes = requestEnd + 5;
    if (bytes < line.size() && line[bytes] != ' ') return LogLine::kMalformed;
    // "GET /path?query HTTP/1.1": a request of another form (a probe's garbage) is no report.
    const char* const stop = line.data() + requestEnd;
    const char* target = FindByte(line.data() + requestStart, stop, ' ');
    if (target == stop) return LogLine::kOther;
    // The query follows the first '?' of the URL, which ends at the next space.
    const char* question = FindEither(target + 1, stop, '?', ' ');
    if (question == stop || *question == ' ') return LogLine::kOther;
    return ReadQuery(question + 1, stop, report);
}
