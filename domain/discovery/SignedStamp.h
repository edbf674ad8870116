#pragma once
// The signing time a signed manifest carries: an attribute of its root element, UTC to the second,
// as 2026-12-16T14:00:00Z. It lies inside the signed bytes, so a wizard that requires signatures can
// refuse a manifest older than the newest it accepted: an old manifest served again cannot hold a
// tablet on an old firmware.
#include <windows.h>

#include <string>

constexpr wchar_t kSignedStampAttribute[] = L"signed";

// The stamp as a number that orders as the times do; false for any other form or an impossible
// date (no offsets, no fractions, no lower-case letters: one time has one spelling).
[[nodiscard]] bool ParseSignedStamp(const std::wstring& stamp, unsigned long long& order);

// The stamp of a UTC time.
std::wstring SignedStampText(const SYSTEMTIME& utc);
