#pragma once
// Names the installed firmware by its registry release date through the manifest's map,
// remembers the pair in the user's profile, and decides whether an update is offered.
#include <functional>
#include <string>

#include "discovery/OfferDecision.h"

class CLookupPage;
class CManifest;

// "BIOSReleaseDate" of the firmware's registry key; the output is set only on success.
bool ReadBiosReleaseDate(std::wstring& date);

// Profile section "BiosUpgrade": "BiosReleaseDate", then "BiosVersion".
void SaveRecordedBiosInfo(const std::wstring& date, const std::wstring& version);
// Reads the pair back into the update state; an absent value reads as empty.
void LoadRecordedBiosInfo();

// Identification and decision of the lookup run, on its worker thread, with the downloaded
// manifest. `beforeComparison` runs once the offer has been decided, before its outcome takes
// effect.
LookupOutcome IdentifyAndDecide(CLookupPage& page, const CManifest& manifest,
                                const std::function<void()>& beforeComparison);

// The installed firmware's name for the "latest already" text: its version (from this run or,
// for the same release date, from the profile), else its release date in parentheses, else empty.
std::wstring InstalledFirmwareName();
