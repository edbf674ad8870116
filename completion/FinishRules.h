#pragma once
// What the finish page offers and says, from how far the run came.

enum class RestartChoice { kNotOffered = 0, kNow = 1, kLater = 2 };

// No restart before an update was written; after one, "restart now" unless the user chose.
RestartChoice RestartChoiceFor(int stage, RestartChoice current);

enum class FinishText {
    kResultText,   // the reason the step that ended the run stored
    kUpToDate,     // "current_bios_version_is_latest" with the installed firmware's name
    kSuccess,      // "upgrade_success_info" with the new version
};

FinishText FinishTextFor(int stage);
