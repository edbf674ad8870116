/*
 * Identifies the installed firmware by its release date and decides whether the manifest has an
 * update for it. IdentifyAndDecide gathers what it learns in the findings and saves the date and
 * version pair in the profile. InstalledFirmwareName can later fall back on that pair when the
 * current manifest does not yield a version.
 */
#include "discovery/VersionDecision.h"

#include "discovery/BiosRegistry.h"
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

RecordedBiosInfo LoadRecordedBiosInfo() {
    RecordedBiosInfo recorded;
    if (const CWinApp* app = AfxGetApp()) {
        recorded.date = app->GetProfileString(kSection, kDateValue);
        recorded.version = app->GetProfileString(kSection, kVersionValue);
    }
    return recorded;
}

LookupOutcome IdentifyAndDecide(const CManifest& manifest, bool chineseUser, LookupFindings& findings,
                                const std::function<void()>& beforeComparison) {
    // Cleared first, so an early return leaves nothing from a previous lookup.
    findings = LookupFindings();
    std::wstring date;
    if (!ReadBiosReleaseDate(date)) return LookupOutcome::NoInstalledDate;
    findings.installed.date = date;

    OfferDecision decision;
    LookupOutcome outcome = DecideOffer(manifest, date, chineseUser, decision);
    // Returns before saving, so the pair an earlier run recorded survives a manifest that no
    // longer lists this firmware.
    if (outcome == LookupOutcome::NotIdentified) return outcome;
    findings.installed.version = decision.installedVersion;
    SaveRecordedBiosInfo(date, decision.installedVersion);
    if (outcome == LookupOutcome::NoUpgradePath) return outcome;

    findings.offer = decision.offer;
    if (decision.targetDateKnown) findings.targetDate = decision.targetDate;
    if (outcome == LookupOutcome::UpdateAvailable) {
        findings.rolloutJudged = true;
        // Only an available update is placed in the rollout. One outside it changes the outcome,
        // but its offer stays in the findings.
        findings.rollout = PlaceInRollout(decision.offer.target, decision.offer.rollout);
        if (!findings.rollout.Offered()) outcome = LookupOutcome::OutsideRollout;
    }
    // Reached only when an upgrade path was found; the early returns above skip the callback.
    if (beforeComparison) beforeComparison();
    return outcome;
}

std::wstring InstalledFirmwareName(const InstalledFirmware& installed, const RecordedBiosInfo& recorded) {
    if (!installed.version.empty()) return installed.version;
    // A firmware the current manifest no longer maps is still named when an earlier run knew it.
    if (!installed.date.empty() && EqualsIgnoringAsciiCase(installed.date, recorded.date) && !recorded.version.empty())
        return recorded.version;
    // For date D without a version, a recorded pair of D and "1.05" gives "1.05"; a pair with
    // another date gives "(D)".
    if (!installed.date.empty()) return L"(" + installed.date + L")";
    return {};
}
