/*
 * Maps the run's stage to the restart choice and the kind of text the finish page shows, keeping
 * no state of its own.
 */
#include "completion/FinishRules.h"

#include "app/RunState.h"

RestartChoice RestartChoiceFor(int stage, RestartChoice current) {
    if (stage < Stage::kUpdateFound) return RestartChoice::kNotOffered;
    return current == RestartChoice::kNotOffered ? RestartChoice::kNow : current;
}

FinishText FinishTextFor(int stage) {
    if (stage == Stage::kUpToDate) return FinishText::kUpToDate;
    if (stage >= Stage::kUpdateFound) return FinishText::kSuccess;
    return FinishText::kResultText;
}
