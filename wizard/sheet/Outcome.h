#pragma once
// Why a run ended early: each outcome with the string-table text the finish page shows, the text
// that stands in when a table lacks it, and the unattended run's exit code.
#include <string>

class CStringTable;

enum class Outcome {
    kNone,
    kCannotContinue,
    kLow30Power,
    kLow10Power,
    kNoInternet,
    kManifestDownloadError,
    kNoCurrentBiosVersion,
    kNextTimeUpgrade,
    kBiosDownloadError,
    kBiosChecksumError,
    kBiosNoKey,
    kObtainKeyError,
    kEncryptionSuspendError,
    kUpgradeError,
    kInjectKeyError,
    kUpgradeNotApplied,
    kKeyLost,  // the firmware is whole, but no key of this tablet's could be put back into it
    // An update under way that this program cannot finish (its record names no release that
    // can be had): only the service centre can.
    kUnfinishableUpdate,
};

struct OutcomeEntry {
    Outcome outcome;
    const wchar_t* textName;      // null for kNone
    const wchar_t* fallbackName;  // null when the text has no stand-in
    int exitCode;
};

const OutcomeEntry& OutcomeInfo(Outcome outcome);
// Every outcome but kNone, in order.
const OutcomeEntry* OutcomeTable(size_t& count);

// The outcome's text from the table, else its stand-in's; empty for kNone or when neither is there.
std::wstring OutcomeText(const CStringTable& strings, Outcome outcome);
