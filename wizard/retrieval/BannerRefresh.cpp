#include "wizard/retrieval/BannerRefresh.h"

#include <time.h>

#include <cstdint>

#include "domain/files/PinnedFiles.h"
#include "domain/records/ResumeArgument.h"
#include "domain/retrieval/Transfer.h"
#include "domain/strings/LeadingInteger.h"
#include "domain/strings/StringTable.h"

namespace {
constexpr int kSecondsPerDay = 86400;

// Seconds since 1970 as the stored value holds them: the low 32 bits, read as signed.
int NowInStoredForm() { return static_cast<int32_t>(static_cast<uint32_t>(_time64(nullptr))); }
}  // namespace

bool IsBannerRefreshDue(int now, int last, const std::wstring& intervalText) {
    const int days = ParseLeadingInteger(intervalText);
    if (days < 1 || days > 365) return false;
    const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(last));
    return elapsed >= days * kSecondsPerDay;
}

namespace {
// "banner.png" gives "banner-2x.png": the same picture drawn at twice the size.
std::wstring DoubleSizeName(const std::wstring& fileName) {
    const size_t dot = fileName.find_last_of(L'.');
    if (dot == std::wstring::npos || dot == 0) return fileName + L"-2x";
    return fileName.substr(0, dot) + L"-2x" + fileName.substr(dot);
}

bool PicturePath(const CStringTable& strings, const std::wstring& programFolder, const std::wstring& name,
                 bool doubleSize, std::wstring& path) {
    path.clear();
    std::wstring fileName;
    if (programFolder.empty() || !strings.Lookup(name, fileName) || !IsPlainFileName(fileName)) return false;
    path = programFolder + L"\\" + (doubleSize ? DoubleSizeName(fileName) : fileName);
    // A release reads only the pictures it shipped.
    if (IsPinnedBuild() && !IsPinnedFile(path)) path.clear();
    return !path.empty();
}
}  // namespace

bool BannerPicturePath(const CStringTable& strings, const std::wstring& programFolder, const std::wstring& name,
                       std::wstring& path) {
    return PicturePath(strings, programFolder, name, false, path);
}

bool DoubleSizeBannerPicturePath(const CStringTable& strings, const std::wstring& programFolder,
                                 const std::wstring& name, std::wstring& path) {
    return PicturePath(strings, programFolder, name, true, path);
}

BannerRefreshJob BannerRefreshJobFor(const CStringTable& strings, const std::wstring& programFolder,
                                     DWORD silenceLimitMs) {
    BannerRefreshJob job;
    job.silenceLimitMs = silenceLimitMs;
    // A release's pictures are pinned: one fetched from the server could never be shown.
    job.enabled = !IsPinnedBuild() && strings.Lookup(L"internet_image_update_interval", job.intervalText) &&
                  strings.Lookup(L"internet_image_url", job.url) &&
                  BannerPicturePath(strings, programFolder, L"internet_image", job.path);
    job.time = ReadBannerTime();
    return job;
}

bool RefreshBannerPicture(const BannerRefreshJob& job, TransferProgress* progress) {
    if (!job.enabled || job.time.sectionKey.empty()) return false;
    const int now = NowInStoredForm();
    if (!IsBannerRefreshDue(now, job.time.last, job.intervalText)) return false;

    // A hidden or read-only picture from the last refresh could not be replaced otherwise.
    ::SetFileAttributesW(job.path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Stored before the attempt, so a failed one also waits a whole interval.
    WriteBannerTime(job.time, now);
    if (!FetchToFile(job.url, job.path, progress, kMaxBannerBytes, job.silenceLimitMs,
                     kSmallTransferTimeLimitMs)) return false;
    ::SetFileAttributesW(job.path.c_str(), FILE_ATTRIBUTE_HIDDEN);
    return true;
}
