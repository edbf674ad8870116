#include "discovery/VersionDecision.h"

#include <cstdint>

#include "app/BiosSheet.h"
#include "discovery/BiosRegistry.h"
#include "discovery/LookupPage.h"
#include "discovery/Manifest.h"
#include "platform/WinApp.h"
#include "strings/AsciiCase.h"

namespace {
constexpr wchar_t kSection[] = L"BiosUpgrade";
constexpr wchar_t kDateValue[] = L"BiosReleaseDate";
constexpr wchar_t kVersionValue[] = L"BiosVersion";
}  // namespace

bool ReadBiosReleaseDate(std::wstring& date) { return ReadBiosRegistryString(L"BIOSReleaseDate", date); }

void SaveRecordedBiosInfo(const std::wstring& date, const std::wstring& version) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) return;
    app->WriteProfileString(kSection, kDateValue, date);
    app->WriteProfileString(kSection, kVersionValue, version);
}

void LoadRecordedBiosInfo() {
    if (g_pBiosSheet == nullptr) return;
    CWinApp* app = AfxGetApp();
    g_pBiosSheet->m_recordedBiosDate = app != nullptr ? app->GetProfileString(kSection, kDateValue) : std::wstring();
    g_pBiosSheet->m_recordedBiosVersion =
        app != nullptr ? app->GetProfileString(kSection, kVersionValue) : std::wstring();
}

bool IsVersionBelow(const std::wstring& installed, const std::wstring& latest) {
    const size_t common = installed.size() < latest.size() ? installed.size() : latest.size();
    for (size_t i = 0; i < common; ++i) {
        const auto a = static_cast<std::uint16_t>(installed[i]);
        const auto b = static_cast<std::uint16_t>(latest[i]);
        if (a != b) return a < b;
    }
    return installed.size() < latest.size();
}

LookupOutcome IdentifyAndDecide(CLookupPage& page, const CManifest& manifest,
                                const std::function<void()>& beforeComparison) {
    if (g_pBiosSheet == nullptr) return LookupOutcome::NoInstalledDate;
    CBiosSheet& sheet = *g_pBiosSheet;
    std::wstring date;
    if (!ReadBiosReleaseDate(date)) return LookupOutcome::NoInstalledDate;
    sheet.m_installedBiosDate = date;

    if (!manifest.FindVersionByDate(date, page.m_currentVersion)) return LookupOutcome::NotIdentified;
    sheet.m_installedBiosVersion = page.m_currentVersion;
    SaveRecordedBiosInfo(date, sheet.m_installedBiosVersion);

    ManifestOffer offer;
    if (!manifest.ReadOffer(sheet.m_installedBiosVersion, sheet.m_userLcid == sheet.m_chineseLcid, offer))
        return LookupOutcome::NoUpgradePath;
    page.m_destVersion = offer.target;
    sheet.m_romUrl = offer.url;
    sheet.m_romMd5 = offer.md5;
    sheet.m_description = offer.description;
    sheet.m_serBiosVersion = offer.target;
    manifest.FindDateByVersion(offer.target, sheet.m_newBiosDate);

    if (beforeComparison) beforeComparison();
    // The device's latest version decides, not the path's target.
    return IsVersionBelow(page.m_currentVersion, offer.latest) ? LookupOutcome::UpdateAvailable
                                                                : LookupOutcome::UpToDate;
}

std::wstring InstalledFirmwareName() {
    if (g_pBiosSheet == nullptr) return {};
    CBiosSheet& sheet = *g_pBiosSheet;
    // A firmware the current manifest no longer maps is still named when an earlier run knew it.
    if (sheet.m_installedBiosVersion.empty() && !sheet.m_installedBiosDate.empty()) {
        LoadRecordedBiosInfo();
        if (EqualsIgnoringAsciiCase(sheet.m_installedBiosDate, sheet.m_recordedBiosDate))
            sheet.m_installedBiosVersion = sheet.m_recordedBiosVersion;
    }
    if (!sheet.m_installedBiosVersion.empty()) return sheet.m_installedBiosVersion;
    if (!sheet.m_installedBiosDate.empty()) return L"(" + sheet.m_installedBiosDate + L")";
    return sheet.m_installedBiosVersion;
}
