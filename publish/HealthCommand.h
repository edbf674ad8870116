#pragma once
// The health of each upgrade path of a manifest, read from the update server's access logs.
#include <string>
#include <utility>
#include <vector>

#include "publish/FleetHealth.h"
#include "publish/ManifestCheck.h"

struct HealthRun {
    std::vector<PathHealth> paths;  // in the order of the manifest
    size_t lines = 0;               // not counting empty ones
    size_t reports = 0;
    size_t malformed = 0;
    size_t tablets = 0;    // distinct tablet and target pairs
    size_t unmatched = 0;  // tablets that reported for a path the manifest does not have
    size_t dropped = 0;
};

enum class HealthFailure { kNone, kUnreadable, kManifest };

// Reads the manifest's paths, then each log in turn ("-" for standard input), streaming: memory
// grows with the tablets, never with the lines. kUnreadable with `error` for a file that cannot be
// read; kManifest with the check's problems for a manifest whose paths cannot be read.
HealthFailure ReadHealth(const std::wstring& manifest, const std::vector<std::wstring>& logs,
                         const HealthLimits& limits, HealthRun& run, std::vector<ManifestProblem>& problems,
                         std::wstring& error);

std::vector<std::wstring> HealthText(const HealthRun& run, const HealthLimits& limits);
// One object per path, in a JSON array; only ASCII.
std::wstring HealthJson(const HealthRun& run);
std::wstring HealthSummary(const HealthRun& run);

// The share each target version goes to by the advice: every path to a version shares one
// <rollout>, so a pull on any of them pulls the version, and it widens only when all its paths
// advise it (to the smallest next stage). Versions whose advice is hold are left out.
std::vector<std::pair<std::wstring, int>> AdvisedShares(const HealthRun& run);
