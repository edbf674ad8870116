/*
 * Turns the stage and outcome stored in a run into the finish page's texts and its restart choice.
 * FinishTextFor sorts the stage into one of three kinds of text, and both FinishOutcomeText and
 * FinishFailureDetail go by it, so the main text and the detail below it rest on the same
 * judgement. The functions that map an outcome give back a string table entry's name or null, and
 * their callers do the lookup. The run is only read here.
 */
#include "wizard/completion/FinishRules.h"

#include "domain/strings/FormatTemplate.h"
#include "domain/strings/StringTable.h"
#include "wizard/sheet/Outcome.h"
#include "wizard/sheet/UpdateRun.h"

RestartChoice RestartChoiceFor(Stage stage, RestartChoice current) {
    // A choice made earlier is dropped as well when the stage does not count as accepted.
    if (!UpdateAccepted(stage)) return RestartChoice::kNotOffered;
    // Feeding the result back in is stable: kNotOffered becomes kNow once, while a kLater passed
    // in again stays kLater.
    return current == RestartChoice::kNotOffered ? RestartChoice::kNow : current;
}

FinishText FinishTextFor(Stage stage) {
    if (stage == Stage::kUpToDate) return FinishText::kUpToDate;
    if (UpdateAccepted(stage)) return FinishText::kSuccess;
    return FinishText::kOutcome;
}

const wchar_t* UnfinishedTextName(Outcome outcome) {
    switch (outcome) {
    case Outcome::kCannotContinue: return L"cannot_continue_unfinished";
    case Outcome::kNoInternet: return L"no_internet_unfinished";
    case Outcome::kManifestDownloadError: return L"manifest_download_error_unfinished";
    case Outcome::kNextTimeUpgrade: return L"next_time_upgrade_unfinished";
    case Outcome::kBiosDownloadError: return L"bios_download_error_unfinished";
    case Outcome::kBiosChecksumError: return L"bios_checksum_error_unfinished";
    case Outcome::kBiosNoKey: return L"bios_no_key_unfinished";
    case Outcome::kObtainKeyError: return L"obtain_key_error_unfinished";
    case Outcome::kEncryptionSuspendError: return L"encryption_suspend_error_unfinished";
    // Null makes LookupUnfinishedText fail, so FinishOutcomeText falls back to OutcomeText.
    default: return nullptr;
    }
}

namespace {
// The retry's own text, when the run is a retry that ended on such an outcome and the table has
// it; a table from before these texts keeps the outcome's own.
bool LookupUnfinishedText(const UpdateRun& run, const CStringTable& strings, std::wstring& text) {
    if (run.start != StartKind::kRetry || FinishTextFor(run.stage) != FinishText::kOutcome) return false;
    const wchar_t* name = UnfinishedTextName(run.outcome);
    // The null test has to come first, as not every outcome has a name to look up.
    return name != nullptr && strings.Lookup(name, text);
}
}  // namespace

const wchar_t* NextStepName(Outcome outcome) {
    switch (outcome) {
    case Outcome::kNoInternet:
    case Outcome::kManifestDownloadError:
    case Outcome::kBiosDownloadError:
    case Outcome::kBiosChecksumError:
    case Outcome::kObtainKeyError:
    case Outcome::kEncryptionSuspendError:
    case Outcome::kUpgradeError:
    case Outcome::kInjectKeyError:
        return L"next_retry";
    case Outcome::kBiosNoKey:
    case Outcome::kUpgradeNotApplied:
    case Outcome::kKeyLost:
    case Outcome::kUnfinishableUpdate:
        return L"next_service";
    // Outcomes such as kCannotContinue and kNextTimeUpgrade land here, and FinishFailureDetail
    // then adds no step.
    default:
        return nullptr;
    }
}

std::wstring FinishFailureDetail(const UpdateRun& run, const CStringTable& strings) {
    // The kFailed test is the narrower one: a postponed run gets no detail, whatever its outcome.
    if (FinishTextFor(run.stage) != FinishText::kOutcome || run.stage != Stage::kFailed) return {};
    std::wstring detail;
    std::wstring pattern;
    // The tool's line and the next step are independent: either can be absent, from the run or
    // from the table, without losing the other.
    if (!run.failedToolLine.empty() && strings.Lookup(L"tool_failed", pattern))
        detail = FormatTemplate(pattern, {run.failedToolLine, std::to_wstring(run.failedToolExitCode)});
    const wchar_t* next = NextStepName(run.outcome);
    std::wstring step;
    // The blank line goes in only between two parts, so a step standing alone starts at the top.
    if (next != nullptr && strings.Lookup(next, step)) detail += (detail.empty() ? L"" : L"\r\n\r\n") + step;
    return detail;
}

std::wstring FinishOutcomeText(const UpdateRun& run, const CStringTable& strings, const RecordedBiosInfo& recorded) {
    std::wstring pattern;
    switch (FinishTextFor(run.stage)) {
    case FinishText::kUpToDate:
        strings.Lookup(L"current_bios_version_is_latest", pattern);
        return FormatTemplate(pattern, {InstalledFirmwareName(run.installed, recorded)});
    case FinishText::kSuccess:
        strings.Lookup(L"upgrade_success_info", pattern);
        return FormatTemplate(pattern, {run.offer.target});
    case FinishText::kOutcome:
        break;
    }
    // The retry's wording is tried first. A kRetry run that failed with kNoInternet looks up
    // "no_internet_unfinished"; if the table lacks it, the ordinary text for kNoInternet is shown.
    std::wstring unfinished;
    if (LookupUnfinishedText(run, strings, unfinished)) return unfinished;
    return OutcomeText(strings, run.outcome);
}
