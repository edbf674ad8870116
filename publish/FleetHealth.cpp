/*
 * Reduces a stream of tablet reports to one row per tablet and target version, then turns the rows
 * into failure rates and rollout advice per upgrade path. Add swaps the texts for small indices
 * and parks the report in a short queue, from which Keep later moves it into the hash table.
 * Summarize empties the queue, counts each row into its path and lets Advise judge the totals. It
 * adds to the counts the paths bring with them, so these have to start at zero.
 */
#include "publish/FleetHealth.h"

#include <chrono>
#include <cmath>

#include "domain/strings/Utf8.h"

namespace {
constexpr size_t kMaxTexts = 65536;
static_assert(kMaxTexts <= 65536, "a tablet's slot keeps text indices in 16 bits");
constexpr size_t kMaxTextBytes = 64;
constexpr double kZ = 1.959963984540054;  // the 97.5th percentile of the normal distribution
// A power of two, as SlotOf and Keep mask with the size minus one; doubling preserves that.
constexpr size_t kFirstSlots = 1024;

// Spreads every input bit over the result, because SlotOf uses only the low bits. Each step can be
// undone, so different inputs never give the same 64-bit value.
unsigned long long Mixed(unsigned long long x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Byte by byte: the texts are short, and the C runtime's memcmp under Wine costs a call each.
bool SameText(const std::string& a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

std::string Lower(const std::wstring& text) {
    std::string lower = Utf8(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}
}  // namespace

const wchar_t* AdviceName(Advice advice) {
    switch (advice) {
    case Advice::kPull:
        return L"pull";
    case Advice::kWiden:
        return L"widen";
    case Advice::kHold:
        break;
    }
    return L"hold";
}

// With no failures the upper end is z2 / (n + z2): 3.70 for 100 tried, and below 1 only from 381
// tried on.
void WilsonInterval(int failed, int tried, double& low, double& high) {
    if (tried <= 0) {
        low = 0;
        high = 100;
        return;
    }
    const double n = tried, p = failed / n, z2 = kZ * kZ;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    const double half = kZ * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / (1 + z2 / n);
    // The clamps catch rounding that would put an end slightly outside 0 to 1.
    low = std::fmax(0.0, centre - half) * 100;
    high = std::fmin(1.0, centre + half) * 100;
}

// Pulling goes by the measured rate, widening by the interval's upper end. With the default
// limits, 3 failures in 200 tries (1.5 %) pull the release, while 2 in 50 (4 %) are too few
// failures and only hold it.
void Advise(PathHealth& path, const HealthLimits& limits) {
    const int tried = path.updated + path.failed;
    path.failureRate = tried > 0 ? 100.0 * path.failed / tried : 0;
    WilsonInterval(path.failed, tried, path.low, path.high);
    path.nextShare = path.share;
    if (path.failureRate > limits.maxFailure && path.failed >= limits.minFailures) {
        path.advice = Advice::kPull;
        path.nextShare = 0;
        return;
    }
    path.advice = Advice::kHold;
    // A pulled release is given again by a person, never by the numbers of the tablets that had it.
    if (path.share <= 0 || path.share >= 100 || path.reports < limits.minReports || path.high >= limits.maxFailure)
        return;
    // Takes the first stage above the share: 5 leads to 25, and 30 to 50. A share below 100 always
    // finds one, since the last stage is 100.
    for (int stage : kRolloutStages) {
        if (stage > path.share) {
            path.advice = Advice::kWiden;
            path.nextShare = stage;
            return;
        }
    }
}

bool IsUpdatedResult(const std::string& result) {
    return result == "updated" || result == "restart_pending" || result == "restart_requested";
}

// The comparison is exact; Summarize passes interned texts, which are already in lower case.
bool IsUntriedResult(const std::string& result) {
    static const char* const kUntried[] = {"up_to_date",      "ended",           "next_time_upgrade",
                                           "low_30_power",    "low_10_power",    "no_internet",
                                           "manifest_download_error", "cannot_continue", "no_current_bios_version"};
    for (const char* name : kUntried)
        if (result == name) return true;
    return false;
}

FleetHealth::FleetHealth()
    : m_last(kFirstSlots, Last{0, 0, kNoText, 0, 0}),
      m_seed(Mixed(static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()))) {}

// Folds ASCII letters exactly as Lower does, or Summarize would not find the manifest's versions.
// A full table still resolves texts it already holds; only new ones get kNoText.
uint32_t FleetHealth::Intern(std::string_view text) {
    if (text.size() > kMaxTextBytes) return kNoText;
    m_lower.assign(text.data(), text.size());
    for (char& c : m_lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto found = m_index.find(m_lower);
    if (found != m_index.end()) return found->second;
    if (m_texts.size() >= kMaxTexts) return kNoText;
    const uint32_t index = static_cast<uint32_t>(m_texts.size());
    m_texts.push_back(m_lower);
    m_index.emplace(m_lower, index);
    return index;
}

// Compares the raw text before any folding, so two spellings of a name may take two entries but
// share one index.
uint32_t FleetHealth::Interned(int field, std::string_view text) {
    std::string* recent = m_recent[field];
    uint32_t* index = m_recentIndex[field];
    for (int i = 0; i < kRecent; ++i)
        if (index[i] != kNoText && SameText(recent[i], text)) return index[i];
    // The swaps carry the oldest string to the front, where the assignment can reuse its memory.
    for (int i = kRecent - 1; i > 0; --i) {
        recent[i].swap(recent[i - 1]);
        index[i] = index[i - 1];
    }
    recent[0].assign(text.data(), text.size());
    return index[0] = Intern(text);
}

size_t FleetHealth::SlotOf(unsigned long long id, uint32_t to) const {
    return static_cast<size_t>(Mixed(id ^ m_seed ^ (to * 0x9e3779b97f4a7c15ULL))) & (m_last.size() - 1);
}

void FleetHealth::Keep(const Last& report) {
    // Grows when 512 of 1024 slots are taken. The table thus always has a free slot, which is what
    // ends the probing below. `report` must lie outside m_last, whose old memory is freed here.
    if ((m_tablets + 1) * 2 > m_last.size()) {
        std::vector<Last> old(m_last.size() * 2, Last{0, 0, kNoText, 0, 0});
        old.swap(m_last);
        m_tablets = 0;
        for (const Last& last : old)
            if (last.to != kNoText) Keep(last);
    }
    const size_t mask = m_last.size() - 1;
    for (size_t at = SlotOf(report.id, report.to);; at = (at + 1) & mask) {
        Last& last = m_last[at];
        if (last.to == kNoText) {
            last = report;
            // Counts rows, so a tablet that reported for two targets counts twice.
            ++m_tablets;
            return;
        }
        if (last.id != report.id || last.to != report.to) continue;
        if (report.time < last.time) return;
        // After the update the tablet reports from the target itself: the path stays the one it came by.
        if (report.from != report.to) last.from = report.from;
        last.time = report.time;
        last.result = report.result;
        return;
    }
}

void FleetHealth::Add(const TabletReport& report) {
    const uint32_t to = Interned(0, report.to);
    const uint32_t from = Interned(1, report.from);
    const uint32_t result = Interned(2, report.result);
    if (to == kNoText || from == kNoText || result == kNoText) {
        ++m_dropped;
        return;
    }
    // With 16 waiting and the oldest at 3, that one is kept, the start moves to 4, and the new
    // report goes to (4 + 15) % 16 = 3. Leaving in arrival order lets the later line win a tie in
    // Keep.
    if (m_aheadCount == kAhead) {
        Keep(m_ahead[m_aheadFirst]);
        m_aheadFirst = (m_aheadFirst + 1) % kAhead;
        --m_aheadCount;
    }
    // Only a hint: Keep works out the slot again, so growth in between does no harm.
    __builtin_prefetch(&m_last[SlotOf(report.id, to)], 1);
    m_ahead[(m_aheadFirst + m_aheadCount) % kAhead] =
        Last{report.id, report.time, to, static_cast<uint16_t>(from), static_cast<uint16_t>(result)};
    ++m_aheadCount;
}

void FleetHealth::Settle() {
    for (; m_aheadCount > 0; --m_aheadCount) {
        Keep(m_ahead[m_aheadFirst]);
        m_aheadFirst = (m_aheadFirst + 1) % kAhead;
    }
}

void FleetHealth::Summarize(std::vector<PathHealth>& paths, const HealthLimits& limits, size_t& unmatched) {
    Settle();
    std::map<std::pair<std::string, std::string>, size_t> byVersions;
    // If two paths have the same versions, emplace keeps the first, and that one gets the counts.
    for (size_t i = 0; i < paths.size(); ++i) byVersions.emplace(std::make_pair(Lower(paths[i].from), Lower(paths[i].to)), i);
    // The path each interned pair leads to, looked up once per pair rather than per tablet.
    std::map<std::pair<uint32_t, uint32_t>, long> pathOf;
    unmatched = 0;
    for (const Last& last : m_last) {
        if (last.to == kNoText) continue;
        // Equal indices mean equal texts, so the versions can be compared below without touching
        // the strings.
        const std::pair<uint32_t, uint32_t> pair(last.from, last.to);
        auto known = pathOf.find(pair);
        if (known == pathOf.end()) {
            const auto found = byVersions.find(std::make_pair(m_texts[pair.first], m_texts[pair.second]));
            known = pathOf.emplace(pair, found == byVersions.end() ? -1L : static_cast<long>(found->second)).first;
        }
        if (known->second < 0) {
            // A tablet with no target, or one that reported only from the target, took no path.
            if (!m_texts[pair.second].empty() && pair.first != pair.second) ++unmatched;
            continue;
        }
        PathHealth& path = paths[static_cast<size_t>(known->second)];
        const std::string& result = m_texts[last.result];
        // Untried results count here but not in the rate: 60 updated, 1 failed and 39 up_to_date
        // make 100 reports and a rate of 1 in 61.
        ++path.reports;
        if (IsUpdatedResult(result)) {
            ++path.updated;
        } else if (!IsUntriedResult(result)) {
            ++path.failed;
            ++path.failures[result];
        }
    }
    for (PathHealth& path : paths) Advise(path, limits);
}
