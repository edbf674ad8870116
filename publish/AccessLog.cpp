#include "publish/AccessLog.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

const char* FindByte(const char* begin, const char* end, char c) {
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi8(c);
    for (; end - begin >= 16; begin += 16) {
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(begin)), wanted));
        if (mask != 0) return begin + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; begin < end; ++begin)
        if (*begin == c) return begin;
    return end;
}

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

// "18/Dec/2026:02:59:01 +0000", the servers' local time with its offset.
bool ParseLogTime(std::string_view text, long long& seconds) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (text.size() != 26 || text[2] != '/' || text[6] != '/' || text[11] != ':' || text[14] != ':' ||
        text[17] != ':' || text[20] != ' ' || (text[21] != '+' && text[21] != '-'))
        return false;
    const long day = Number(text, 0, 2), year = Number(text, 7, 4), hour = Number(text, 12, 2),
               minute = Number(text, 15, 2), second = Number(text, 18, 2), zone = Number(text, 22, 4);
    long month = 0;
    for (long m = 0; m < 12; ++m)
        if (std::memcmp(kMonths + m * 3, text.data() + 3, 3) == 0) month = m + 1;
    if (day < 1 || day > 31 || month == 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60 || zone < 0)
        return false;
    const long offset = (zone / 100 * 60 + zone % 100) * 60 * (text[21] == '-' ? -1 : 1);
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return true;
}

// A query value with %XX and '+' decoded; false for a broken escape.
bool Decode(std::string_view value, std::string& out) {
    if (value.find_first_of("%+") == std::string_view::npos) {
        out.assign(value.data(), value.size());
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
    return true;
}

bool ParseId(std::string_view text, unsigned long long& id) {
    if (text.size() != 16) return false;
    id = 0;
    for (char c : text) {
        const int value = HexValue(c);
        if (value < 0) return false;
        id = id << 4 | static_cast<unsigned>(value);
    }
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

LogLine ReadQuery(std::string_view query, TabletReport& report) {
    bool version = false, hasId = false, hasFrom = false, hasTo = false, hasResult = false;
    while (!query.empty()) {
        const char* begin = query.data();
        const size_t end = static_cast<size_t>(FindByte(begin, begin + query.size(), '&') - begin);
        const std::string_view pair = query.substr(0, end);
        query = end == query.size() ? std::string_view() : query.substr(end + 1);
        const size_t equals = static_cast<size_t>(FindByte(pair.data(), pair.data() + pair.size(), '=') - pair.data());
        if (equals == pair.size()) continue;
        const std::string_view name = pair.substr(0, equals), value = pair.substr(equals + 1);
        if (name == "v") version = value == "1";
        else if (name == "id") hasId = ParseId(value, report.id);
        else if (name == "from") hasFrom = Decode(value, report.from);
        else if (name == "to") hasTo = Decode(value, report.to);
        else if (name == "result") hasResult = Decode(value, report.result) && !report.result.empty();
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
    const std::string_view request = line.substr(requestStart, requestEnd - requestStart);
    const size_t target = request.find(' ');
    if (target == std::string_view::npos) return LogLine::kOther;
    const size_t targetEnd = request.find(' ', target + 1);
    const std::string_view url = request.substr(target + 1, targetEnd == std::string_view::npos
                                                                ? std::string_view::npos
                                                                : targetEnd - target - 1);
    const size_t question = url.find('?');
    if (question == std::string_view::npos) return LogLine::kOther;
    return ReadQuery(url.substr(question + 1), report);
}
