#include "wizard/completion/FinishRules.h"

#include "domain/strings/FormatTemplate.h"
#include "domain/strings/StringTable.h"
#include "wizard/sheet/UpdateRun.h"

RestartChoice RestartChoiceFor(Stage stage, RestartChoice current) {
    if (!UpdateAccepted(stage)) return RestartChoice::kNotOffered;
    return current == RestartChoice::kNotOffered ? RestartChoice::kNow : current;
}

FinishText FinishTextFor(Stage stage) {
    if (stage == Stage::kUpToDate) return FinishText::kUpToDate;
    if (UpdateAccepted(stage)) return FinishText::kSuccess;
    return FinishText::kOutcome;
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
    return OutcomeText(strings, run.outcome);
}
