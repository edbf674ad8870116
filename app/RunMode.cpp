/*
 * Decides what a start does purely from the values passed in, without reading or changing the
 * machine. DecideRunMode settles the argument and key file, DecideStart weighs the update record
 * against the firmware and boot time, and ChooseKeySource ranks the places a key can come from.
 */
#include "app/RunMode.h"

#include "app/ResumeArgument.h"
#include "strings/AsciiCase.h"

RunMode DecideRunMode(int resumeArg, const std::wstring& recordedKeyPath, const std::wstring& keyFileName) {
    RunMode mode;
    mode.resumeArg = resumeArg;
    mode.keyPath = recordedKeyPath;
    // The replacement still counts as a record: with argument 0 and a non-empty keyFileName, the
    // test below makes this a continuation and asks for the record to be cleared.
    if (!mode.keyPath.empty() && !IsPlainFileName(mode.keyPath)) mode.keyPath = keyFileName;
    if (mode.resumeArg == 0 && !mode.keyPath.empty()) {
        mode.resumeArg = kResumeFromRecord;
        mode.clearRecord = true;
    } else if (mode.keyPath.empty()) {
        mode.keyPath = keyFileName;
    }
    return mode;
}

StartKind DecideStart(const StartFacts& facts) {
    if (!facts.recordFound) return StartKind::kNormal;
    const UpdateRecord& record = facts.record;
    // An empty target date or an unread installed date proves nothing, so neither counts as new
    // firmware.
    const bool newFirmwareRuns = !record.targetDate.empty() && facts.dateRead &&
                                 EqualsIgnoringAsciiCase(facts.installedDate, record.targetDate);
    // Unknown times count as a later boot: only a boot shown to be the flash's own keeps the wait.
    const bool sameBoot = record.flashTime != 0 && facts.bootTime != 0 && facts.bootTime < record.flashTime;
    switch (record.phase) {
    case UpdatePhase::kNone:
    case UpdatePhase::kKeyRestored:
        return StartKind::kNormal;
    case UpdatePhase::kFlashing:
        // The write completed and only its record was cut short.
        return newFirmwareRuns ? StartKind::kContinuation : StartKind::kRetry;
    case UpdatePhase::kWritten:
        if (newFirmwareRuns) return StartKind::kContinuation;
        // With a flash at 500, a boot at 300 waits for the restart; a boot at 900 goes on to the
        // next line.
        if (sameBoot) return StartKind::kRestartPending;
        return record.targetDate.empty() ? StartKind::kContinuation : StartKind::kNotApplied;
    }
    return StartKind::kNormal;
}

KeySource ChooseKeySource(bool firmwareKeyRead, bool savedKeyUsable) {
    if (firmwareKeyRead) return KeySource::kFirmware;
    return savedKeyUsable ? KeySource::kSaved : KeySource::kNone;
}
