/*
 * Runs the lookup for this machine: reads the firmware's release date, lets DecideOffer judge it,
 * records the identified version and then applies the rollout share. The findings fill up step by
 * step, so an early return leaves what was learned until then.
 */
#include "domain/discovery/VersionDecision.h"

#include "domain/discovery/BiosRegistry.h"
#include "domain/discovery/Manifest.h"
#include "domain/strings/AsciiCase.h"

bool ReadBiosReleaseDate(std::wstring& date) { return ReadBiosRegistryString(L"BIOSReleaseDate", date); }

LookupOutcome IdentifyAndDecide(const CManifest& manifest, bool chineseUser, const std::wstring& recordedKey,
                                LookupFindings& findings,
                                const std::function<void()>& beforeComparison) {
    findings = LookupFindings();
    std::wstring date;
    if (!ReadBiosReleaseDate(date)) return LookupOutcome::NoInstalledDate;
    findings.installed.date = date;

    OfferDecision decision;
    LookupOutcome outcome = DecideOffer(manifest, date, chineseUser, decision);
    if (outcome == LookupOutcome::NotIdentified) return outcome;
    findings.installed.version = decision.installedVersion;
    // Comes before the NoUpgradePath return, so a firmware the map names is remembered even when
    // no path leads on from it; InstalledFirmwareName can fall back on such a record.
    SaveRecordedBiosInfo(recordedKey, date, decision.installedVersion);
    if (outcome == LookupOutcome::NoUpgradePath) return outcome;

    findings.offer = decision.offer;
    if (decision.targetDateKnown) findings.targetDate = decision.targetDate;
    if (outcome == LookupOutcome::UpdateAvailable) {
        findings.rolloutJudged = true;
        // The bucket depends on the target version. With a share of 20, buckets 0 to 19 keep
        // UpdateAvailable and 20 to 99 become OutsideRollout.
        findings.rollout = PlaceInRollout(decision.offer.target, decision.offer.rollout);
        if (!findings.rollout.Offered()) outcome = LookupOutcome::OutsideRollout;
    }
    // Not reached by the early returns above; an empty function is allowed.
    if (beforeComparison) beforeComparison();
    return outcome;
}

std::wstring InstalledFirmwareName(const InstalledFirmware& installed, const RecordedBiosInfo& recorded) {
    if (!installed.version.empty()) return installed.version;
    // A firmware the current manifest no longer maps is still named when an earlier run knew it.
    if (!installed.date.empty() && EqualsIgnoringAsciiCase(installed.date, recorded.date) && !recorded.version.empty())
        return recorded.version;
    if (!installed.date.empty()) return L"(" + installed.date + L")";
    return {};
}
