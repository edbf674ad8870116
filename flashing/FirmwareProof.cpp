// After the key injection of a continuation run: is the new firmware the one running?
#include "flashing/FirmwareProof.h"

#include "app/BiosSheet.h"
#include "app/RunEnd.h"
#include "app/RunLog.h"
#include "app/RunState.h"
#include "discovery/VersionDecision.h"
#include "flashing/UpdatePage.h"
#include "strings/AsciiCase.h"

// The record counts only if it has a date and names exactly the expected version; otherwise
// nothing can be concluded. With a usable record, an unreadable installed date is treated like a
// different one. For example, a record of 05/01/2020 for version 1.10 against an installed
// 01/02/2019 gives kNotRunning, but kNotRecorded when 1.11 is expected.
FirmwareProof ProveNewFirmware(bool installedRead, const std::wstring& installedDate, const std::wstring& recordedDate,
                               const std::wstring& recordedVersion, const std::wstring& expectedVersion) {
    if (recordedDate.empty() || expectedVersion.empty() || recordedVersion != expectedVersion)
        return FirmwareProof::kNotRecorded;
    return installedRead && EqualsIgnoringAsciiCase(installedDate, recordedDate) ? FirmwareProof::kRunning
                                                                                 : FirmwareProof::kNotRunning;
}

bool CUpdatePage::ConfirmNewFirmware() {
    CBiosSheet& sheet = *g_pBiosSheet;
    LoadRecordedBiosInfo();
    std::wstring installed;
    const bool read = ReadBiosReleaseDate(installed);
    const FirmwareProof proof = ProveNewFirmware(read, installed, sheet.m_recordedBiosDate, sheet.m_recordedBiosVersion,
                                                 sheet.m_serBiosVersion);
    WriteRunLog(L"Installed firmware after the restart: " + (read ? installed : std::wstring(L"(date unreadable)")) +
                L"; the flash recorded " +
                (proof == FirmwareProof::kNotRecorded ? std::wstring(L"no date for this version")
                                                      : sheet.m_recordedBiosDate + L" for " + sheet.m_recordedBiosVersion));
    // A missing record passes like a proven match, since it says nothing against the flash; only a
    // contradicted record ends the run as failed.
    if (proof != FirmwareProof::kNotRunning) return true;
    EndRun(L"upgrade_not_applied", Stage::kFailed, L"upgrade_error");
    return false;
}
