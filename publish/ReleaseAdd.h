#pragma once
// Adds a release to a manifest: its date in the map, a path to it from each installed version it
// upgrades, and the device's latest version. The result must pass the check before it replaces the
// manifest, so a slip never reaches the file that is published.
#include <string>
#include <utility>
#include <vector>

#include "publish/ManifestCheck.h"

struct NewRelease {
    std::wstring image;                  // the image file; its digests are computed here
    std::wstring version;
    std::vector<std::wstring> from;      // installed versions that are offered this one
    // Release dates of installed versions the map does not list yet (version, date).
    std::vector<std::pair<std::wstring, std::wstring>> installedDates;
    std::wstring date;                   // MM/DD/YYYY, as the firmware will report it
    std::wstring url;
    std::vector<std::pair<std::wstring, std::wstring>> descriptions;  // language, text
    // The share of tablets the new paths go to (0 to 100); empty: the share the release's published
    // paths already have, else none (every tablet).
    std::wstring rollout;
    // A version published already with other bits is refused unless this is set; then every path
    // to it gets the new image.
    bool replace = false;
};

// Whether the arguments can make a release at all (versions, dates, URL, share named and well
// written); false with the reason. AddRelease checks them first too.
bool ValidateRelease(const NewRelease& release, std::wstring& error);

// Creates the manifest when there is none. False with `error` for input that cannot be used, or
// with the check's problems in the manifest as it would be (the file is then left as it was).
// `notes` tells what changed besides what was asked, such as a path that was replaced.
bool AddRelease(const std::wstring& manifestPath, const NewRelease& release, std::vector<ManifestProblem>& problems,
                std::wstring& error, std::vector<std::wstring>& notes);
