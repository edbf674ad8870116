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
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    if (::RegQueryValueExW(key, kManifestSignedTimeValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return std::wstring(text, wcsnlen(text, bytes / sizeof(wchar_t)));
}

bool IsNewer(const std::wstring& stamp, const std::wstring& than) {
    unsigned long long order = 0, thanOrder = 0;
    if (!ParseSignedStamp(stamp, order)) return false;
    return !ParseSignedStamp(than, thanOrder) || order > thanOrder;
}
}  // namespace

StampVerdict JudgeSignedStamp(const std::wstring& stamp, const std::wstring& accepted) {
    unsigned long long order = 0, acceptedOrder = 0;
    if (!ParseSignedStamp(stamp, order)) return StampVerdict::kMissing;
    if (ParseSignedStamp(accepted, acceptedOrder) && order < acceptedOrder) return StampVerdict::kOlder;
    return StampVerdict::kFresh;
}

bool ReadAcceptedStamp(std::wstring& accepted) {
    UniqueHKey key;
    if (!OpenMachineKey(key)) return false;
    accepted = ReadKeptStamp(key.Get());
    return true;
}

bool RecordAcceptedStamp(const std::wstring& stamp) {
    UniqueHKey key;
    if (!OpenMachineKey(key)) return false;
    if (!IsNewer(stamp, ReadKeptStamp(key.Get()))) return true;
    return ::RegSetValueExW(key.Get(), kManifestSignedTimeValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(stamp.c_str()),
                            static_cast<DWORD>((stamp.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
           ::RegFlushKey(key.Get()) == ERROR_SUCCESS;
}
