#pragma once
// Names the installed firmware by its registry release date through the manifest's map,
// remembers the pair in the user's profile, and decides whether an update is offered.
#include <functional>
#include <string>

#include "domain/discovery/OfferDecision.h"
#include "domain/discovery/Rollout.h"
#include "domain/records/RecordedFirmware.h"

class CManifest;

// The firmware that runs, as the lookup named it.
struct InstalledFirmware {
    std::wstring date;     // the firmware's release date
    std::wstring version;  // its version from the manifest's map; empty when not mapped
};


// What the lookup learned: the installed firmware, and the offer with its target's release date.
struct LookupFindings {
    InstalledFirmware installed;
    ManifestOffer offer;      // empty unless an upgrade path was read
    std::wstring targetDate;  // when the map lists the target
    // This machine's place for the offered release; judged only when an update is available.
    bool rolloutJudged = false;
    RolloutPlace rollout;
};

// "BIOSReleaseDate" of the firmware's registry key; the output is set only on success.
bool ReadBiosReleaseDate(std::wstring& date);

// Identification and decision of the lookup run, on its worker thread, with the downloaded
// manifest; an identified firmware is recorded in the profile under `recordedKey` (see
// domain/records/RecordedFirmware.h). An update outside the release's
// rollout share for this machine is OutsideRollout. `beforeComparison` runs once the offer has been
// decided, before its outcome takes effect.
LookupOutcome IdentifyAndDecide(const CManifest& manifest, bool chineseUser, const std::wstring& recordedKey,
                                LookupFindings& findings,
                                const std::function<void()>& beforeComparison);

// The installed firmware's name for the "latest already" text: its version, else the version an
// earlier run recorded for the same release date, else the release date in parentheses, else empty.
std::wstring InstalledFirmwareName(const InstalledFirmware& installed, const RecordedBiosInfo& recorded);
