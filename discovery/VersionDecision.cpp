#include "discovery/VersionDecision.h"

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

LookupOutcome IdentifyAndDecide(CLookupPage& page, const CManifest& manifest,
                                const std::function<void()>& beforeComparison) {
    if (g_pBiosSheet == nullptr) return LookupOutcome::NoInstalledDate;
    CBiosSheet& sheet = *g_pBiosSheet;
    std::wstring date;
    if (!ReadBiosReleaseDate(date)) return LookupOutcome::NoInstalledDate;
    sheet.m_installedBiosDate = date;

    OfferDecision decision;
    const LookupOutcome outcome = DecideOffer(manifest, date, sheet.m_userLcid == sheet.m_chineseLcid, decision);
    if (outcome == LookupOutcome::NotIdentified) return outcome;
    page.m_currentVersion = decision.installedVersion;
    sheet.m_installedBiosVersion = decision.installedVersion;
    SaveRecordedBiosInfo(date, sheet.m_installedBiosVersion);
    if (outcome == LookupOutcome::NoUpgradePath) return outcome;

    const ManifestOffer& offer = decision.offer;
    page.m_destVersion = offer.target;
    sheet.m_romUrl = offer.url;
    sheet.m_romMd5 = offer.md5;
    sheet.m_romSha256 = offer.sha256;
    sheet.m_description = offer.description;
    sheet.m_serBiosVersion = offer.target;
    if (decision.targetDateKnown) sheet.m_newBiosDate = decision.targetDate;

    if (beforeComparison) beforeComparison();
    return outcome;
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
