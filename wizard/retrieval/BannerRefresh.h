#pragma once
// The banner picture: where its file is, and when and how it is fetched anew.
#include <windows.h>

#include <string>

#include "domain/records/BannerTime.h"
#include "domain/retrieval/Transfer.h"

class CStringTable;

// Whether a refresh is due at `now`, the last attempt having been at `last` (both seconds since
// 1970 in the stored form: the low 32 bits, signed). The interval is a whole number of days from
// 1 to 365; any other text turns refreshing off. A clock set back (last ahead of now) waits too.
bool IsBannerRefreshDue(int now, int last, const std::wstring& intervalText);

// The banner file that the named entry gives: a bare file name, in the program folder. False for
// an absent entry or anything but a bare name: the table is not trusted with other paths.
bool BannerPicturePath(const CStringTable& strings, const std::wstring& programFolder, const std::wstring& name,
                       std::wstring& path);
// The same file drawn at twice the size, beside it: "banner-2x.png" for "banner.png".
bool DoubleSizeBannerPicturePath(const CStringTable& strings, const std::wstring& programFolder,
                                 const std::wstring& name, std::wstring& path);

// What a refresh needs, taken from the string table on the user-interface thread.
struct BannerRefreshJob {
    bool enabled = false;      // the interval, the URL and the picture's file are all given
    std::wstring intervalText;
    std::wstring url;
    std::wstring path;
    DWORD silenceLimitMs = 0;
    BannerTime time;  // when the picture was last fetched, and where that is kept
};
BannerRefreshJob BannerRefreshJobFor(const CStringTable& strings, const std::wstring& programFolder,
                                     DWORD silenceLimitMs);

// Fetches a new banner picture when its interval has passed (the time of the attempt is kept in
// the profile); true when one arrived. Transfer progress goes to `progressWnd`. On a worker.
bool RefreshBannerPicture(const BannerRefreshJob& job, TransferProgress* progress);
