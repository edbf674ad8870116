/*
 * Turns a run's stage into its log name and into the answer whether an update was accepted.
 */
#include "wizard/sheet/UpdateRun.h"

const wchar_t* StageName(Stage stage) {
    switch (stage) {
    case Stage::kStart: return L"start";
    case Stage::kFailed: return L"failed";
    case Stage::kUpToDate: return L"up to date";
    case Stage::kPostponed: return L"postponed";
    case Stage::kUpdateFound: return L"update found";
    case Stage::kKeySaved: return L"key saved";
    case Stage::kImageWritten: return L"image written";
    }
    return L"?";
}

// Stages are listed by name, so a new one counts as not accepted until added here.
bool UpdateAccepted(Stage stage) {
    return stage == Stage::kUpdateFound || stage == Stage::kKeySaved || stage == Stage::kImageWritten;
}
