#pragma once
// When the banner picture is fetched anew.
#include <string>

// Whether a refresh is due at `now`, the last attempt having been at `last` (both seconds since
// 1970 in the stored form: the low 32 bits, signed). The interval is a whole number of days from
// 1 to 365; any other text turns refreshing off. A clock set back (last ahead of now) waits too.
bool IsBannerRefreshDue(int now, int last, const std::wstring& intervalText);
