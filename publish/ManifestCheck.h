#pragma once
// The publisher's check of a manifest by the rules the wizard applies: what it reads, what it
// misses, what it would decide for each tablet, and whether the images match what is promised.
#include <string>
#include <vector>

struct ManifestProblem {
    long line;  // 0 when the problem has no place in the file
    std::wstring text;
};

// A path and the share of tablets it goes to (every tablet when its release names none).
struct RolloutShare {
    long line;  // of the <rollout> element; 0 when the release has none
    std::wstring from;
    std::wstring to;
    int share;
};

// Every problem found, in the order of the file; empty for a clean manifest. Images are matched to
// releases by file name: an image belongs to every path whose URL ends in its name. `shares`, when
// given, gets each path whose share can be read, in the order of the file.
std::vector<ManifestProblem> CheckManifest(const std::wstring& path, const std::vector<std::wstring>& images,
                                           std::vector<RolloutShare>* shares = nullptr);

// The languages the wizard shows descriptions in, with the shipped string table whose users see each.
struct DescriptionLanguage {
    const wchar_t* language;
    const wchar_t* table;
};
std::vector<DescriptionLanguage> ShippedDescriptionLanguages();

// Whether the text is a release date as the firmware reports it: a real calendar date written
// MM/DD/YYYY in digits (02/29 only in a leap year).
bool IsFirmwareDate(const std::wstring& date);
// The same date as YYYYMMDD, for ordering releases; 0 for a text that is no such date.
long FirmwareDateOrder(const std::wstring& date);
