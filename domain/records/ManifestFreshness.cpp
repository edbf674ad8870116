/*
 * Decides whether a manifest's signing stamp may be accepted, and keeps the newest accepted one in
 * the machine key. JudgeSignedStamp touches no registry: it works on the kept stamp that
 * ReadAcceptedStamp fetched and on a clock reading given as a stamp. RecordAcceptedStamp compares
 * only with the kept stamp, so a stamp has to be judged fresh before it is recorded.
 */
#include "domain/records/ManifestFreshness.h"

#include <windows.h>

#include <cwchar>

#include "domain/discovery/SignedStamp.h"
#include "domain/records/UpdateRecord.h"
#include "platform/Holders.h"

namespace {
// The kept stamp; empty when there is none or it is not a string of a stamp's size.
std::wstring ReadKeptStamp(HKEY key) {
    wchar_t text[64] = {};
    DWORD type = 0;
    // One character short of the zeroed buffer, so the text stays terminated even when the stored
    // value is not. A value over 126 bytes makes the query fail and reads as none.
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    if (::RegQueryValueExW(key, kManifestSignedTimeValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return std::wstring(text, wcsnlen(text, bytes / sizeof(wchar_t)));
}

// Further ahead of a readable clock than any drift explains.
bool IsFarAhead(const std::wstring& stamp, const std::wstring& now) {
    unsigned long long seconds = 0, nowSeconds = 0;
    // False when either time is unreadable. With the limit of 86,400 seconds, a stamp exactly a
    // day ahead still passes and one a second later does not.
    return SignedStampSeconds(stamp, seconds) && SignedStampSeconds(now, nowSeconds) &&
           seconds > nowSeconds + kStampAheadLimitSeconds;
}

bool IsNewer(const std::wstring& stamp, const std::wstring& than) {
    unsigned long long order = 0, thanOrder = 0;
    // An unreadable stamp is never newer, a readable one beats an unreadable or empty one, and
    // equal stamps are not newer.
    if (!ParseSignedStamp(stamp, order)) return false;
    return !ParseSignedStamp(than, thanOrder) || order > thanOrder;
}
}  // namespace

StampVerdict JudgeSignedStamp(const std::wstring& stamp, const std::wstring* expires, const std::wstring& accepted,
                              const std::wstring& now) {
    unsigned long long order = 0, acceptedOrder = 0, seconds = 0, nowSeconds = 0, expirySeconds = 0;
    if (!ParseSignedStamp(stamp, order) || !SignedStampSeconds(stamp, seconds)) return StampVerdict::kMissing;
    // A clock that cannot be read judges nothing ahead or expired: the stamp order still holds.
    const bool clock = SignedStampSeconds(now, nowSeconds);
    if (IsFarAhead(stamp, now)) return StampVerdict::kAhead;
    if (!IsFarAhead(accepted, now) && ParseSignedStamp(accepted, acceptedOrder) && order < acceptedOrder)
        return StampVerdict::kOlder;
    if (expires == nullptr) return StampVerdict::kFresh;
    if (!SignedStampSeconds(*expires, expirySeconds)) return StampVerdict::kBadExpiry;
    // The expiry second itself already counts as expired.
    if (clock && nowSeconds >= expirySeconds) return StampVerdict::kExpired;
    return StampVerdict::kFresh;
}

bool ReadAcceptedStamp(std::wstring& accepted) {
    UniqueHKey key;
    if (!OpenMachineKey(key)) return false;
    accepted = ReadKeptStamp(key.Get());
    return true;
}

bool RecordAcceptedStamp(const std::wstring& stamp, const std::wstring& now) {
    UniqueHKey key;
    if (!OpenMachineKey(key)) return false;
    const std::wstring kept = ReadKeptStamp(key.Get());
    // An equal or newer kept stamp needs no write and still counts as success.
    if (!IsFarAhead(kept, now) && !IsNewer(stamp, kept)) return true;
    return ::RegSetValueExW(key.Get(), kManifestSignedTimeValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(stamp.c_str()),
                            static_cast<DWORD>((stamp.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
           ::RegFlushKey(key.Get()) == ERROR_SUCCESS;
}
