#pragma once
// What the finish page offers and says, from how far the run came.
#include <string>

#include "domain/discovery/VersionDecision.h"

enum class Stage;
enum class Outcome;
struct UpdateRun;
class CStringTable;

enum class RestartChoice { kNotOffered = 0, kNow = 1, kLater = 2 };

// No restart before an update was accepted; after one, "restart now" unless the user chose.
RestartChoice RestartChoiceFor(Stage stage, RestartChoice current);

enum class FinishText {
    kOutcome,    // the text of the outcome that ended the run
    kUpToDate,   // "current_bios_version_is_latest" with the installed firmware's name
    kSuccess,    // "upgrade_success_info" with the new version
};

FinishText FinishTextFor(Stage stage);

// The finish page's text for the run; `recorded` names a firmware the manifest no longer maps.
std::wstring FinishOutcomeText(const UpdateRun& run, const CStringTable& strings, const RecordedBiosInfo& recorded);

// The text a retry shows in place of `outcome`'s own when it ended before its flash: the outcome's
// text says nothing was changed (or that the update can wait), over a firmware that the cut-short
// flash may have left half-written. Null for an outcome whose text stays true in a retry.
const wchar_t* UnfinishedTextName(Outcome outcome);

// What the owner does after a run that ended on `outcome`: "next_retry" (starting the program
// again tries once more), "next_service" (only the service centre can help), or null.
const wchar_t* NextStepName(Outcome outcome);

// Below a failure's text: the failed tool's last line and exit code, then what to do next; empty
// for a run that did not fail.
std::wstring FinishFailureDetail(const UpdateRun& run, const CStringTable& strings);
