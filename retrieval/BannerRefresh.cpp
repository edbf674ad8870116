// The banner picture's refresh from the network, run by the lookup run on its worker thread.
#include <time.h>

#include <cstdint>

#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "discovery/LookupPage.h"
#include "platform/WinApp.h"
#include "platform/Worker.h"
#include "retrieval/BannerRefresh.h"
#include "retrieval/Transfer.h"
#include "strings/LeadingInteger.h"

namespace {
const wchar_t kSection[] = L"BiosUpgrade";
const wchar_t kUpdateTime[] = L"Image Update Time";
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

bool CLookupPage::RefreshBannerPicture() {
    CWinApp* app = AfxGetApp();
    if (g_pBiosSheet == nullptr || app == nullptr) return false;
    const int now = NowInStoredForm();
    const int last = static_cast<int>(app->GetProfileInt(kSection, kUpdateTime, 0));

    std::wstring intervalText;
    if (!g_pBiosSheet->LookupString(L"internet_image_update_interval", intervalText)) return false;
    if (!IsBannerRefreshDue(now, last, intervalText)) return false;

    std::wstring url;
    std::wstring path;
    if (!g_pBiosSheet->LookupString(L"internet_image_url", url)) return false;
    if (!g_pBiosSheet->BannerPicturePath(L"internet_image", path)) return false;

    // A hidden or read-only picture from the last refresh could not be replaced otherwise.
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Stored before the attempt, so a failed one also waits a whole interval.
    app->WriteProfileInt(kSection, kUpdateTime, now);
    if (!FetchToFile(url, path, GetSafeHwnd(), kMaxBannerBytes, g_pBiosSheet->m_transferSilenceLimitMs)) return false;

    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
    if (HWND page = GetSafeHwnd()) PostFromWorker(page, WM_BANNER_REFRESHED, 0, 0);
    return true;
}
