#pragma once
// How a release fares on the tablets that took it: their reports, the last one per tablet and
// target version, summed up per upgrade path with the advice for its share.
#include <cstdint>
#include <map>
#include <string>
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
    // Keeps the report when it is the tablet's latest for its target version (by the log's time,
    // later lines winning a tie).
    void Add(const TabletReport& report);

    size_t Tablets() const { return m_last.size(); }
    // Reports left out because their texts would have grown the table of names past its bound.
    size_t Dropped() const { return m_dropped; }

    // Fills each path's counts (matched by versions, letter case aside) and advice. `unmatched` gets
    // the number of tablet reports that belong to no path given.
    void Summarize(std::vector<PathHealth>& paths, const HealthLimits& limits, size_t& unmatched) const;

private:
    static constexpr uint32_t kNoText = 0xFFFFFFFF;
    // The index of the text, letter case aside; kNoText once the table is full: a sender of
    // endless different names grows no memory beyond the tablets.
    uint32_t Intern(const std::string& text);
    // The same, remembering the last texts of each field: a log repeats a few versions and results.
    uint32_t Interned(int field, const std::string& text);

    struct Key {
        unsigned long long id;
        uint32_t to;
        bool operator==(const Key& other) const { return id == other.id && to == other.to; }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const { return static_cast<size_t>(key.id * 31 + key.to); }
    };
    struct Last {
        long long time;
        uint32_t from;
        uint32_t result;
    };
    std::unordered_map<Key, Last, KeyHash> m_last;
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
