#pragma once
// Every network access of the wizard: a URL fetched whole into a file, with progress told to
// whoever asked for it.
#include <windows.h>

#include <string>

// "?skq=" and the tick count printed as a signed 32-bit number.
std::wstring QuerySuffix(DWORD tickCount);

// True for an http:// or https:// URL (any letter case) free of control characters; nothing else
// is ever requested, whatever the string table, the manifest or a server names.
[[nodiscard]] bool IsFetchableUrl(const std::wstring& url) noexcept;

// The URL a redirect from `from` to the Location value `location` leads to: an absolute http(s)
// URL, or one that starts with "/" or "//" taken against `from`. False for any other scheme, a
// path-relative value, and for a step from https to http.
[[nodiscard]] bool RedirectTarget(const std::wstring& from, const std::wstring& location, std::wstring& to);

// How long a transfer may go without any sign of life (a response, data) before it is given up:
// a server that stops sending would otherwise hold the run forever.
constexpr DWORD kTransferSilenceLimitMs = 60000;

// How long one transfer may take in all, however steadily the server sends: one that trickles a
// byte now and then is never silent for long, and would otherwise hold the run for ever. Sized
// for the 8 MiB image over a slow line (under 5 KB a second).
constexpr DWORD kTransferTimeLimitMs = 30 * 60 * 1000;
// For the manifest, its signature and the banner: the largest manifest at the slowest pace the
// silence limit still hears takes about four minutes.
constexpr DWORD kSmallTransferTimeLimitMs = 5 * 60 * 1000;

// The largest banner picture taken from the server.
constexpr unsigned long long kMaxBannerBytes = 4ull * 1024 * 1024;

// Where a transfer's progress goes: bytes so far and the announced total (0 when none is known yet,
// as while connecting). Called on the transfer's thread, never after FetchToFile has returned.
class TransferProgress {
public:
    virtual void Received(unsigned long long bytes, unsigned long long total) = 0;

protected:
    ~TransferProgress() = default;
};

// Fetches the URL, with the query suffix appended, into the file. Progress goes to `progress`
// (may be null). True only for a whole 2xx body of at most maxBytes (exactly the announced length
// when one is announced); otherwise the file is left as it was. Ends early, false, when the
// wizard closes, after silenceLimitMs without a sign of life, or once timeLimitMs have passed
// since it began. Call from a worker thread.
[[nodiscard]] bool FetchToFile(const std::wstring& url, const std::wstring& path, TransferProgress* progress,
                               unsigned long long maxBytes, DWORD silenceLimitMs = kTransferSilenceLimitMs,
                               DWORD timeLimitMs = kTransferTimeLimitMs);
