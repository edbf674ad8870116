#pragma once
// Whether the firmware that the flash wrote is the one running after the restart: the installed
// release date against the date the flash recorded for the new version.
#include <string>

enum class FirmwareProof {
    kNotRecorded,  // the flash recorded no date for this version: nothing to compare
    kRunning,      // the installed date is the recorded one
    kNotRunning,   // another date, or none could be read
};

// The recorded pair counts only when its version is the one the continuation expects: the
// lookup records the old firmware's pair under the same names. Dates compare ignoring the case of
// A to Z, as the firmware's name does elsewhere.
FirmwareProof ProveNewFirmware(bool installedRead, const std::wstring& installedDate, const std::wstring& recordedDate,
                               const std::wstring& recordedVersion, const std::wstring& expectedVersion);
