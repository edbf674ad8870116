#pragma once
// When the banner picture was last fetched: the profile value "Image Update Time" of section
// "BiosUpgrade", seconds since 1970 (their low 32 bits). Read on the user-interface thread when a
// lookup starts; the lookup's worker writes the time of its attempt where the reading said.
#include <string>

struct BannerTime {
    std::wstring sectionKey;  // under HKEY_CURRENT_USER; empty when the program has no profile
    int last = 0;             // the time kept when it was read; 0 when none
};

BannerTime ReadBannerTime();
void WriteBannerTime(const BannerTime& where, int now);
