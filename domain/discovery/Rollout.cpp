/*
 * Places this machine in one of 100 buckets for a release by hashing its registry GUID with the
 * version, and parses the share that the bucket is compared with. The same GUID and version give
 * the same bucket on each run, so nothing needs to be stored. When the GUID or the digest cannot
 * be had, the bucket is 99, which only a share of 100 reaches.
 */
#include "domain/discovery/Rollout.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "domain/strings/AsciiCase.h"
#include "domain/strings/Utf8.h"
#include "platform/Cng.h"
#include "platform/Holders.h"

namespace {
constexpr wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr DWORD kGuidBufferBytes = 255;

std::wstring LowerAsciiLetters(std::wstring text) {
    for (wchar_t& c : text) c = FoldAsciiCase(c);
    return text;
}
}  // namespace

bool ParseRolloutShare(const std::wstring& text, int& share) {
    // Three digits keep value at 999 or less, so it cannot overflow. "007" reads as 7; "101"
    // passes the loop and fails the limit after it.
    if (text.empty() || text.size() > 3) return false;
    int value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
    }
    if (value > kFullRollout) return false;
    share = value;
    return true;
}

int RolloutBucket(const std::wstring& machineGuid, const std::wstring& version) {
    const std::string text = Utf8(LowerAsciiLetters(machineGuid) + L":" + LowerAsciiLetters(version));
    BYTE digest[kSha256Bytes] = {};
    if (!Sha256Digest(reinterpret_cast<const BYTE*>(text.data()), text.size(), digest)) return kUnplacedBucket;
    std::uint64_t number = 0;
    for (int i = 0; i < 8; ++i) number = (number << 8) | digest[i];
    return static_cast<int>(number % 100);
}

bool ReadMachineGuid(std::wstring& guid) {
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCryptographyKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Put()) !=
        ERROR_SUCCESS)
        return false;
    wchar_t buffer[kGuidBufferBytes / sizeof(wchar_t) + 1] = {};
    DWORD type = 0;
    DWORD bytes = kGuidBufferBytes;
    if (::RegQueryValueExW(key.Get(), L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    // Registry strings need not end in a null, so the scan is bounded by the bytes returned; a
    // terminator inside that range is left out.
    const std::wstring read(buffer, wcsnlen(buffer, bytes / sizeof(wchar_t)));
    if (read.empty()) return false;
    guid = read;
    return true;
}

RolloutPlace PlaceInRollout(const std::wstring& version, int share) {
    RolloutPlace place;
    place.share = share;
    std::wstring guid;
    place.machineKnown = ReadMachineGuid(guid);
    if (place.machineKnown) place.bucket = RolloutBucket(guid, version);
    return place;
}
