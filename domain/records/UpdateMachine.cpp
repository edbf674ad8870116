#include "domain/records/UpdateMachine.h"

StartKind DecideStart(const StartFacts& facts) {
    if (!facts.recordFound || facts.phase == UpdatePhase::kNone || facts.phase == UpdatePhase::kKeyRestored)
        return StartKind::kNormal;
    if (!facts.recordOfThisMachine) return StartKind::kForeignRecord;
    // The firmware's date decides first: a restart that keeps the boot (as a simulated one does)
    // still changes it.
    const bool newFirmwareRuns = facts.firmware == RunningFirmware::kTarget;
    switch (facts.phase) {
    case UpdatePhase::kFlashing:
        // Whatever the firmware reports meanwhile, a second flash tool beside a live one is never started.
        if (facts.flashRunning) return StartKind::kFlashRunning;
        // The write completed and only its record was cut short.
        return newFirmwareRuns ? StartKind::kContinuation : StartKind::kRetry;
    case UpdatePhase::kWritten:
        if (newFirmwareRuns) return StartKind::kContinuation;
        if (facts.sameBoot) return StartKind::kRestartPending;
        return facts.firmware == RunningFirmware::kUnknown ? StartKind::kContinuation : StartKind::kNotApplied;
    case UpdatePhase::kNone:
    case UpdatePhase::kKeyRestored:
        break;
    }
    return StartKind::kNormal;
}

UpdatePhase PhaseAsRead(bool understood, UpdatePhase written) {
    // Flashed again unless the new firmware runs: whatever the chip holds, that ends whole.
    return understood && written != UpdatePhase::kNone ? written : UpdatePhase::kFlashing;
}

RetryRelease ChooseRetryRelease(bool releaseRecorded, bool targetRecorded, bool manifestListsTarget) {
    if (releaseRecorded) return RetryRelease::kRecorded;
    return targetRecorded && manifestListsTarget ? RetryRelease::kManifest : RetryRelease::kNone;
}

KeySource ChooseKeySource(bool firmwareKeyRead, bool savedKeyBound, bool retry) {
    if (firmwareKeyRead) return KeySource::kFirmware;
    // With no update under way no saved key is this tablet's to take.
    if (!retry) return KeySource::kStop;
    // A half-written firmware must be finished even when its key is gone: left as it is, it is worse.
    return savedKeyBound ? KeySource::kSaved : KeySource::kWithout;
}

KeyReturn PlanKeyReturn(bool flashedWithKey, bool savedKeyBound) {
    return flashedWithKey && savedKeyBound ? KeyReturn::kInject : KeyReturn::kLost;
}

bool InjectionGivenUp(int attemptsMade) { return attemptsMade >= kInjectionAttemptLimit; }

ImageSource ChooseImageSource(bool retry, bool keptImageMatches, bool networkAlive) {
    // A normal run never takes what lies in the folder: only a record names the bits to expect.
    if (retry && keptImageMatches) return ImageSource::kKept;
    return networkAlive ? ImageSource::kServer : ImageSource::kNone;
}
