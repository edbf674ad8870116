/*
 * Reads the kept banner time through the application object, together with its section's key path,
 * so that the later write needs only that path and the new time.
 */
#include "domain/records/BannerTime.h"

#include "platform/WinApp.h"

namespace {
const wchar_t kSection[] = L"BiosUpgrade";
const wchar_t kUpdateTime[] = L"Image Update Time";
}  // namespace

BannerTime ReadBannerTime() {
    BannerTime time;
    const CWinApp* app = AfxGetApp();
    if (app == nullptr) return time;
    time.sectionKey = app->SectionKeyPath(kSection);
    time.last = static_cast<int>(app->GetProfileInt(kSection, kUpdateTime, 0));
    return time;
}

void WriteBannerTime(const BannerTime& where, int now) { WriteProfileIntAt(where.sectionKey, kUpdateTime, now); }
