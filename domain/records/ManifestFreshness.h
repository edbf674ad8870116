#pragma once
// The newest signing time this machine accepted on a signed manifest, kept in the program's machine
// key so that every later run, whoever starts it, judges by it: a manifest signed earlier is one
// served again to hold the tablet on an old firmware.
#include <string>

// Under HKLM\SOFTWARE\MorvaneBiosUpgrade, the stamp as written in the manifest.
constexpr wchar_t kManifestSignedTimeValue[] = L"ManifestSignedTime";

enum class StampVerdict { kFresh, kMissing, kAhead, kOlder, kBadExpiry, kExpired };

// How far a stamp may lie ahead of this machine's clock: clocks drift, but a stamp further ahead,
// once kept, would refuse every manifest signed until then.
constexpr unsigned long long kStampAheadLimitSeconds = 24 * 60 * 60;

// A manifest's stamp (empty when it has none) and expiry (nullptr when it has none) against the
// newest accepted (empty when none is known) and this machine's clock (as a stamp). An equal stamp
// is fresh: the same manifest is fetched again at every run. A kept value that is not a stamp
// counts as none, and so does one further ahead of the clock than the limit (an earlier version
// kept such stamps): it would refuse every manifest signed until then. A manifest without an expiry is one signed before sign wrote it, taken until
// the next publish replaces it; an expiry that is no time is refused.
StampVerdict JudgeSignedStamp(const std::wstring& stamp, const std::wstring* expires, const std::wstring& accepted,
                              const std::wstring& now);

// The newest accepted stamp (empty when none); false when the machine key cannot be had.
[[nodiscard]] bool ReadAcceptedStamp(std::wstring& accepted);
// Keeps the stamp unless a newer one is kept already (one ahead of `now` by more than the limit
// does not count); false when it could not be written.
[[nodiscard]] bool RecordAcceptedStamp(const std::wstring& stamp, const std::wstring& now);
