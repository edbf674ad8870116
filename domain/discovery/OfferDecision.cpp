/*
 * Turns an installed release date into an update verdict: the map names the version, ReadOffer
 * finds the path that starts from it, and an ordinal comparison with the device's latest version
 * settles the outcome.
 */
#include "domain/discovery/OfferDecision.h"

#include <cstdint>

bool IsVersionBelow(const std::wstring& installed, const std::wstring& latest) {
    const size_t common = installed.size() < latest.size() ? installed.size() : latest.size();
    for (size_t i = 0; i < common; ++i) {
        const auto a = static_cast<std::uint16_t>(installed[i]);
        const auto b = static_cast<std::uint16_t>(latest[i]);
        if (a != b) return a < b;
    }
    // All common units are equal here: "1.0" is below "1.02", while equal strings are not below
    // each other and so give UpToDate.
    return installed.size() < latest.size();
}

LookupOutcome DecideOffer(const CManifest& manifest, const std::wstring& installedDate, bool chineseUser,
                          OfferDecision& decision) {
    decision = OfferDecision();
    if (!manifest.FindVersionByDate(installedDate, decision.installedVersion)) return LookupOutcome::NotIdentified;
    if (!manifest.ReadOffer(decision.installedVersion, chineseUser, decision.offer)) return LookupOutcome::NoUpgradePath;
    // A target the map does not list leaves the flag false without changing the outcome.
    decision.targetDateKnown = manifest.FindDateByVersion(decision.offer.target, decision.targetDate);
    // The device's latest version decides, not the path's target.
    return IsVersionBelow(decision.installedVersion, decision.offer.latest) ? LookupOutcome::UpdateAvailable
                                                                            : LookupOutcome::UpToDate;
}
