#pragma once
// The signing time a signed manifest carries: an attribute of its root element, UTC to the second,
// as 2026-12-16T14:00:00Z. It lies inside the signed bytes, so a wizard that requires signatures can
// refuse a manifest older than the newest it accepted: an old manifest served again cannot hold a
// tablet on an old firmware.
#include <windows.h>

#include <string>

constexpr wchar_t kSignedStampAttribute[] = L"signed";
// Beside it, in the same form: the time after which the manifest is no longer taken, so that a
// manifest withheld from updates for months is not served as current.
constexpr wchar_t kSignedExpiryAttribute[] = L"expires";
constexpr unsigned kDefaultExpiryDays = 90;

// The stamp as a number that orders as the times do; false for any other form or an impossible
// date (no offsets, no fractions, no lower-case letters: one time has one spelling).
[[nodiscard]] bool ParseSignedStamp(const std::wstring& stamp, unsigned long long& order);

// The stamp as seconds since 1601 (UTC), for differences; false as ParseSignedStamp.
[[nodiscard]] bool SignedStampSeconds(const std::wstring& stamp, unsigned long long& seconds);

// The stamp of a UTC time.
std::wstring SignedStampText(const SYSTEMTIME& utc);
// The stamp of the UTC time that many seconds after the given one.
std::wstring SignedStampText(const SYSTEMTIME& utc, unsigned long long secondsLater);
