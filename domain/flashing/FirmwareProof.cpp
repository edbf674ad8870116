/*
 * Decides first whether the record belongs to the expected version, and only then whether the
 * installed date matches it.
 */
#include "domain/flashing/FirmwareProof.h"

#include "domain/strings/AsciiCase.h"

FirmwareProof ProveNewFirmware(bool installedRead, const std::wstring& installedDate, const std::wstring& recordedDate,
                               const std::wstring& recordedVersion, const std::wstring& expectedVersion) {
    // Without the empty check, two empty versions would count as equal.
    if (recordedDate.empty() || expectedVersion.empty() || recordedVersion != expectedVersion)
        return FirmwareProof::kNotRecorded;
    return installedRead && EqualsIgnoringAsciiCase(installedDate, recordedDate) ? FirmwareProof::kRunning
                                                                                 : FirmwareProof::kNotRunning;
}
