#pragma once
// What a manifest offers a tablet, decided from the installed firmware's release date alone:
// the wizard's decision, and the publisher tool's way of asking what a tablet would be told.
#include <string>

#include "domain/discovery/Manifest.h"

// Ordinal and case-sensitive, by unsigned 16-bit code units; a prefix is smaller. No numeric
// reading: "1.10" is below "1.9".
bool IsVersionBelow(const std::wstring& installed, const std::wstring& latest);

// OutsideRollout: an update is there, but this tablet's place is outside the share it goes to yet.
enum class LookupOutcome { NoInstalledDate, NotIdentified, NoUpgradePath, UpToDate, UpdateAvailable, OutsideRollout };

struct OfferDecision {
    std::wstring installedVersion;  // from the map, unless not identified
    ManifestOffer offer;            // complete unless there is no upgrade path
    bool targetDateKnown = false;
    std::wstring targetDate;        // the target's release date, when the map lists it
};

// Names the installed firmware through the map, reads its upgrade path and compares it with the
// device's latest version. Never NoInstalledDate: the date is given; never OutsideRollout: the
// tablet's place is the lookup's to judge.
LookupOutcome DecideOffer(const CManifest& manifest, const std::wstring& installedDate, bool chineseUser,
                          OfferDecision& decision);
