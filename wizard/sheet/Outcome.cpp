#include "wizard/sheet/Outcome.h"

#include "domain/strings/StringTable.h"
#include "wizard/sheet/ExitCodes.h"

namespace {
// One exit code per failure text; kept apart from the Windows installer's codes.
const OutcomeEntry kOutcomes[] = {
    {Outcome::kNone, nullptr, nullptr, ExitCode::kOtherEnd},
    {Outcome::kCannotContinue, L"cannot_continue", nullptr, 10},
    {Outcome::kLow30Power, L"low_30_power", nullptr, 11},
    {Outcome::kLow10Power, L"low_10_power", nullptr, 12},
    {Outcome::kNoInternet, L"no_internet", nullptr, 13},
    // Newer texts: a table from before them shows the nearest older one.
    {Outcome::kManifestDownloadError, L"manifest_download_error", L"no_internet", 14},
    {Outcome::kNoCurrentBiosVersion, L"no_current_bios_version", nullptr, 15},
    // The user's "not now" is a cancel as Windows Installer counts it.
    {Outcome::kNextTimeUpgrade, L"next_time_upgrade", nullptr, ExitCode::kUserCancel},
    {Outcome::kBiosDownloadError, L"bios_download_error", nullptr, 17},
    {Outcome::kBiosChecksumError, L"bios_checksum_error", nullptr, 18},
    {Outcome::kBiosNoKey, L"bios_no_key", nullptr, 19},
    {Outcome::kObtainKeyError, L"obtain_key_error", nullptr, 20},
    {Outcome::kEncryptionSuspendError, L"encryption_suspend_error", L"upgrade_error", 21},
    {Outcome::kUpgradeError, L"upgrade_error", nullptr, 22},
    {Outcome::kInjectKeyError, L"inject_key_error", nullptr, 23},
    {Outcome::kUpgradeNotApplied, L"upgrade_not_applied", L"upgrade_error", 24},
    {Outcome::kKeyLost, L"key_lost", L"inject_key_error", 25},
    {Outcome::kUnfinishableUpdate, L"update_unfinishable", L"upgrade_error", 26},
};
}  // namespace

const OutcomeEntry& OutcomeInfo(Outcome outcome) {
    for (const OutcomeEntry& entry : kOutcomes)
        if (entry.outcome == outcome) return entry;
    // An outcome without a row gets the kNone row, so the reference is valid for every value: no
    // text, and the exit code kOtherEnd.
    return kOutcomes[0];
}

const OutcomeEntry* OutcomeTable(size_t& count) {
    // Count and pointer both skip the first row, so kNone must stay there: 18 rows give a count of
    // 17.
    count = sizeof(kOutcomes) / sizeof(kOutcomes[0]) - 1;
    return kOutcomes + 1;
}

std::wstring OutcomeText(const CStringTable& strings, Outcome outcome) {
    const OutcomeEntry& entry = OutcomeInfo(outcome);
    std::wstring text;
    if (entry.textName == nullptr) return text;
    if (!strings.Lookup(entry.textName, text) && entry.fallbackName != nullptr) strings.Lookup(entry.fallbackName, text);
    return text;
}
