/*
 * Runs the health check of a release from manifest and access logs to printable results. LogReader
 * cuts the input into lines across chunk borders and hands the reports to a single FleetHealth, so
 * a tablet's latest report wins across all logs. ReadHealth fills the HealthRun that the text,
 * JSON and summary functions read, so it has to run first. AdvisedShares then condenses the advice
 * per path into one share per target version.
 */
#include "publish/HealthCommand.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "domain/strings/Utf8.h"
#include "platform/Holders.h"

namespace {
constexpr size_t kChunkBytes = 1 << 20;
constexpr size_t kMaxLineBytes = 64 * 1024;

class LogReader {
public:
    // The buffer holds the longest unfinished line carried over plus one full chunk, so a read
    // placed behind the carried bytes cannot run past its end.
    LogReader(HealthRun& run, FleetHealth& fleet) : m_run(run), m_fleet(fleet), m_buffer(kChunkBytes + kMaxLineBytes) {}

    // False when the input cannot be read to its end.
    bool Read(HANDLE input) {
        // Bytes of an unfinished line at the front of the buffer. Starting at zero for each input
        // keeps one log's last line from joining the next log's first.
        size_t kept = 0;
        bool skipping = false;  // inside a line past the limit
        for (;;) {
            DWORD read = 0;
            if (!::ReadFile(input, m_buffer.data() + kept, static_cast<DWORD>(kChunkBytes), &read, nullptr)) {
                // The writing end of a pipe closed: that is its end.
                if (::GetLastError() != ERROR_BROKEN_PIPE) return false;
                // Treated as an ordinary end, so that a last line without a line end is still
                // handled after the loop.
                read = 0;
            }
            if (read == 0) break;
            const char* data = m_buffer.data();
            const size_t end = kept + read;
            size_t start = 0;
            for (;;) {
                const size_t at = static_cast<size_t>(FindByte(data + start, data + end, '\n') - data);
                if (at == end) break;
                // The line end that closes an overlong line only ends the skipping; the line was
                // counted when it passed the limit.
                if (!skipping) Line(std::string_view(data + start, at - start));
                skipping = false;
                start = at + 1;
            }
            // After "ab\ncd" the line "ab" has been handled and "cd" moves to the front, where the
            // next read continues it.
            kept = end - start;
            // The limit applies to the unfinished rest only: a longer line that ends within the
            // chunk is still read whole. Past the limit the line counts as malformed once, and its
            // bytes are dropped up to the next line end.
            if (kept > kMaxLineBytes) {
                if (!skipping) Count(LogLine::kMalformed);
                skipping = true;
                kept = 0;
            } else if (kept > 0) {
                std::memmove(m_buffer.data(), data + start, kept);
            }
        }
        if (kept > 0 && !skipping) Line(std::string_view(m_buffer.data(), kept));
        return true;
    }

private:
    void Line(std::string_view line) {
        // Blank lines are left out of the line count as well.
        if (line.empty() || (line.size() == 1 && line[0] == '\r')) return;
        const LogLine kind = ReadLogLine(line, m_report);
        Count(kind);
        // The report's views may point into m_buffer, so Add has to take what it needs before the
        // next read overwrites it.
        if (kind == LogLine::kReport) m_fleet.Add(m_report);
    }
    void Count(LogLine kind) {
        ++m_run.lines;
        if (kind == LogLine::kReport) ++m_run.reports;
        if (kind == LogLine::kMalformed) ++m_run.malformed;
    }

    HealthRun& m_run;
    FleetHealth& m_fleet;
    std::vector<char> m_buffer;
    TabletReport m_report;
};

// Texts from the network, shown as printable ASCII: a log line never writes control characters
// to the maker's terminal.
std::wstring Shown(const std::string& text) {
    std::wstring shown;
    // Works whether char is signed or not: bytes from 0x80 up fail one of the two tests. A UTF-8
    // character of several bytes becomes as many question marks.
    for (char c : text) shown.push_back(c >= 0x20 && c < 0x7F ? static_cast<wchar_t>(c) : L'?');
    return shown;
}

std::wstring JsonString(const std::wstring& text) {
    std::wstring json = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            json.push_back(L'\\');
            json.push_back(c);
        } else if (c >= 0x20 && c < 0x7F) {
            json.push_back(c);
        } else {
            // Room for the backslash, the u, four digits and the terminator. A character outside
            // the basic plane is two wchar_t on Windows and becomes two escapes, the form JSON
            // expects.
            wchar_t escape[8];
            std::swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
            json += escape;
        }
    }
    return json + L"\"";
}

std::wstring Fixed(double value, int digits) {
    wchar_t text[32];
    std::swprintf(text, 32, L"%.*f", digits, value);
    return text;
}

std::wstring Count(size_t value) { return std::to_wstring(value); }

// Repeats the tests of Advise in the same order so that the reason shown is the one that decided;
// change both together and pass both the same limits. With the defaults, 200 clean updates at
// share 5 pass the report count, but their interval ends at 1.88, so the last line applies.
std::wstring WhyText(const PathHealth& path, const HealthLimits& limits) {
    const std::wstring limit = Fixed(limits.maxFailure, 2) + L" %";
    switch (path.advice) {
    case Advice::kPull:
        return L"pull: failure rate above " + limit + L" with " + std::to_wstring(path.failed) + L" failures";
    case Advice::kWiden:
        return L"widen to " + std::to_wstring(path.nextShare) + L" %: " + std::to_wstring(path.reports) +
               L" tablets reported and the interval stays below " + limit;
    case Advice::kHold:
        break;
    }
    if (path.share <= 0) return L"hold: the release is pulled";
    if (path.share >= 100) return L"hold: the release goes to every tablet";
    if (path.reports < limits.minReports)
        return L"hold: " + std::to_wstring(path.reports) + L" of the " + std::to_wstring(limits.minReports) +
               L" reports needed to widen";
    return L"hold: the interval reaches " + limit;
}
}  // namespace

HealthFailure ReadHealth(const std::wstring& manifest, const std::vector<std::wstring>& logs,
                         const HealthLimits& limits, HealthRun& run, std::vector<ManifestProblem>& problems,
                         std::wstring& error) {
    std::vector<RolloutShare> shares;
    problems = CheckManifest(manifest, {}, &shares);
    // Problems stop the run only when no share could be read. Otherwise they are cleared, and the
    // caller sees an empty list.
    if (shares.empty() && !problems.empty()) return HealthFailure::kManifest;
    problems.clear();
    for (const RolloutShare& share : shares) {
        PathHealth path;
        path.from = share.from;
        path.to = share.to;
        path.share = share.share;
        // Appends, so the caller passes a fresh run.
        run.paths.push_back(path);
    }
    FleetHealth fleet;
    LogReader reader(run, fleet);
    for (const std::wstring& log : logs) {
        UniqueHandle opened;
        HANDLE input = nullptr;
        // Standard input stays out of `opened`, since this function did not open it.
        if (log == L"-") {
            input = ::GetStdHandle(STD_INPUT_HANDLE);
        } else {
            // Shared with the server that may be writing it.
            opened.Reset(::CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            input = opened.Get();
        }
        // A missing standard input is null, a failed CreateFileW gives INVALID_HANDLE_VALUE.
        // Returning here leaves the line counts of what was read, but no counts in the paths.
        if (input == nullptr || input == INVALID_HANDLE_VALUE || !reader.Read(input)) {
            error = L"cannot read " + (log == L"-" ? std::wstring(L"standard input") : log);
            return HealthFailure::kUnreadable;
        }
    }
    // Called once, after the last log: Summarize adds to the paths' counts, so a call per log
    // would count earlier tablets again.
    fleet.Summarize(run.paths, limits, run.unmatched);
    run.tablets = fleet.Tablets();
    run.dropped = fleet.Dropped();
    return HealthFailure::kNone;
}

std::vector<std::wstring> HealthText(const HealthRun& run, const HealthLimits& limits) {
    std::vector<std::wstring> lines;
    for (const PathHealth& path : run.paths) {
        lines.push_back(path.from + L" -> " + path.to + L" (" + std::to_wstring(path.share) + L" % of tablets)");
        std::wstring counts = L"  reported " + std::to_wstring(path.reports) + L", updated " +
                              std::to_wstring(path.updated) + L", failed " + std::to_wstring(path.failed);
        // Copied out of the map, which is ordered by name, to list the most frequent failure
        // first. The stable sort keeps names in order among equals: a 2, b 5, c 2 becomes b 5, a
        // 2, c 2.
        std::vector<std::pair<std::string, int>> failures(path.failures.begin(), path.failures.end());
        std::stable_sort(failures.begin(), failures.end(),
                         [](const std::pair<std::string, int>& a, const std::pair<std::string, int>& b) {
                             return a.second > b.second;
                         });
        for (size_t i = 0; i < failures.size(); ++i)
            counts += (i == 0 ? L": " : L", ") + Shown(failures[i].first) + L" " + std::to_wstring(failures[i].second);
        lines.push_back(counts);
        lines.push_back(L"  failure rate " + Fixed(path.failureRate, 2) + L" % (95 % interval " + Fixed(path.low, 2) +
                        L" to " + Fixed(path.high, 2) + L" %)");
        lines.push_back(L"  advice: " + WhyText(path, limits));
    }
    if (run.paths.empty()) lines.push_back(L"the manifest has no upgrade path");
    return lines;
}

std::wstring HealthJson(const HealthRun& run) {
    std::wstring json = L"[";
    for (size_t i = 0; i < run.paths.size(); ++i) {
        const PathHealth& path = run.paths[i];
        std::wstring failures;
        for (const auto& failure : path.failures)
            failures += (failures.empty() ? L"" : L", ") + JsonString(Shown(failure.first)) + L": " +
                        std::to_wstring(failure.second);
        // The separator goes before each object, so none trails the last one. The advice needs no
        // escaping, as AdviceName returns plain words.
        json += std::wstring(i == 0 ? L"\n" : L",\n") + L"  {\"from\": " + JsonString(path.from) + L", \"to\": " +
                JsonString(path.to) + L", \"share\": " + std::to_wstring(path.share) + L", \"reports\": " +
                std::to_wstring(path.reports) + L", \"updated\": " + std::to_wstring(path.updated) +
                L", \"failed\": " + std::to_wstring(path.failed) + L", \"failures\": {" + failures +
                L"}, \"failure_rate\": " + Fixed(path.failureRate, 4) + L", \"interval\": [" + Fixed(path.low, 4) +
                L", " + Fixed(path.high, 4) + L"], \"advice\": \"" + AdviceName(path.advice) +
                L"\", \"next_share\": " + std::to_wstring(path.nextShare) + L"}";
    }
    return json + (run.paths.empty() ? L"]" : L"\n]");
}

std::wstring HealthSummary(const HealthRun& run) {
    std::wstring summary = L"read " + Count(run.lines) + L" log lines: " + Count(run.reports) + L" reports from " +
                           Count(run.tablets) + L" tablets; " + Count(run.malformed) + L" malformed lines skipped";
    if (run.unmatched > 0)
        summary += L"; " + Count(run.unmatched) + L" tablets reported for a path the manifest does not have";
    // These reports are also part of the report count above, because LogReader counts a report
    // before Add can drop it.
    if (run.dropped > 0) summary += L"; " + Count(run.dropped) + L" reports with too many different names left out";
    return summary;
}

// Several paths can lead to one target version, which gets a single share. One pull outweighs
// everything, one hold blocks widening, and otherwise the smallest step wins: paths advised to 25
// and 50 give 25, so no path goes beyond its own advice.
std::vector<std::pair<std::wstring, int>> AdvisedShares(const HealthRun& run) {
    struct Version {
        std::wstring to;
        int widenTo = 100;
        bool pull = false;
        bool hold = false;
    };
    std::vector<Version> versions;
    std::map<std::wstring, size_t> byVersion;
    for (const PathHealth& path : run.paths) {
        // The map gives each version's place in the vector, which keeps the manifest's order. The
        // reference is taken after push_back, since growth would invalidate an earlier one.
        const auto found = byVersion.emplace(path.to, versions.size());
        if (found.second) versions.push_back({path.to});
        Version& version = versions[found.first->second];
        if (path.advice == Advice::kPull) version.pull = true;
        else if (path.advice == Advice::kHold) version.hold = true;
        else version.widenTo = std::min(version.widenTo, path.nextShare);
    }
    std::vector<std::pair<std::wstring, int>> advised;
    for (const Version& version : versions) {
        // A held version gets no entry at all, which differs from an entry of 0, a pull.
        if (version.pull) advised.emplace_back(version.to, 0);
        else if (!version.hold) advised.emplace_back(version.to, version.widenTo);
    }
    return advised;
}
