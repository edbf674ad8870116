#pragma once
// How a release fares on the tablets that took it: their reports, the last one per tablet and
// target version, summed up per upgrade path with the advice for its share.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "publish/AccessLog.h"

// The stages a share widens through.
constexpr int kRolloutStages[] = {1, 5, 25, 50, 100};

struct HealthLimits {
    double maxFailure = 1.0;  // per cent
    int minFailures = 3;
    int minReports = 100;
};

enum class Advice { kHold, kWiden, kPull };
const wchar_t* AdviceName(Advice advice);

struct PathHealth {
    std::wstring from;
    std::wstring to;
    int share = 100;
    int reports = 0;  // tablets whose last report for `to` came from `from`
    int updated = 0;
    int failed = 0;
    std::map<std::string, int> failures;  // by result name
    // Failed among the tablets that tried (updated and failed), in per cent, with the 95 % Wilson
    // interval; the interval is 0 to 100 while none tried.
    double failureRate = 0;
    double low = 0;
    double high = 100;
    Advice advice = Advice::kHold;
    int nextShare = 100;  // the share the advice leads to
};

// The 95 % Wilson score interval of `failed` in `tried`, in per cent.
void WilsonInterval(int failed, int tried, double& low, double& high);

// The advice for a path from its counts and its share.
void Advise(PathHealth& path, const HealthLimits& limits);

// Whether a result name says the image was written (the update took), or that the run never tried
// the release (nothing to update, postponed, off the network, closed); any other is a failure.
bool IsUpdatedResult(const std::string& result);
bool IsUntriedResult(const std::string& result);

class FleetHealth {
public:
    FleetHealth();

    // Keeps the report when it is the tablet's latest for its target version (by the log's time,
    // later lines winning a tie). The report's texts are copied before it returns.
    void Add(const TabletReport& report);

    size_t Tablets() {
        Settle();
        return m_tablets;
    }
    // Reports left out because their texts would have grown the table of names past its bound.
    size_t Dropped() const { return m_dropped; }

    // Fills each path's counts (matched by versions, letter case aside) and advice. `unmatched` gets
    // the number of tablet reports that belong to no path given.
    void Summarize(std::vector<PathHealth>& paths, const HealthLimits& limits, size_t& unmatched);

private:
    static constexpr uint32_t kNoText = 0xFFFFFFFF;
    // The index of the text, letter case aside; kNoText once the table is full: a sender of
    // endless different names grows no memory beyond the tablets.
    uint32_t Intern(std::string_view text);
    // The same, remembering the last texts of each field: a log repeats a few versions and results.
    uint32_t Interned(int field, std::string_view text);

    // The last report of a tablet for a target version. A slot whose `to` is kNoText is free; the
    // other texts fit in 16 bits (kMaxTexts).
    struct Last {
        unsigned long long id;
        long long time;
        uint32_t to;
        uint16_t from;
        uint16_t result;
    };
    size_t SlotOf(unsigned long long id, uint32_t to) const;
    void Keep(const Last& report);
    // Keeps the reports still waiting for their slot's memory.
    void Settle();

    // One flat table, a power of two long and at most half full, probed slot after slot: a node per
    // tablet would cost a cache miss or two per line, and the tablets run to hundreds of thousands.
    std::vector<Last> m_last;
    size_t m_tablets = 0;
    unsigned long long m_seed;  // per run, so that chosen identities cannot pile up in one place
    // The reports read but not yet kept, oldest first: their slots are fetched into the cache while
    // the next lines are read.
    static constexpr size_t kAhead = 16;
    Last m_ahead[kAhead];
    size_t m_aheadCount = 0;
    size_t m_aheadFirst = 0;
    std::unordered_map<std::string, uint32_t> m_index;
    std::vector<std::string> m_texts;
    std::string m_lower;
    // The last few texts of each field (to, from, result), most recent first.
    static constexpr int kRecent = 4;
    std::string m_recent[3][kRecent];
    uint32_t m_recentIndex[3][kRecent] = {{kNoText, kNoText, kNoText, kNoText},
                                          {kNoText, kNoText, kNoText, kNoText},
                                          {kNoText, kNoText, kNoText, kNoText}};
    size_t m_dropped = 0;
};
