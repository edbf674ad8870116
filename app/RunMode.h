#pragma once
// Which run a start makes, from its argument and the key path recorded by an earlier firmware write.
#include <string>

#include "flashing/UpdateRecord.h"

// The run-mode argument of a continuation; only zero against non-zero counts.
constexpr int kResumeFromRunOnce = 1612;  // what the run-once entry passes
constexpr int kResumeFromRecord = 1613;   // set when only the recorded key path says so

struct RunMode {
    int resumeArg = 0;            // 0: normal run; otherwise a continuation run
    std::wstring keyPath;         // the key file the injection hands to the tool
    bool clearRecord = false;     // the record is emptied before the wizard is shown
    bool Continuation() const { return resumeArg != 0; }
};

// A recorded path that is not a plain file name is not taken: the record lives in the user's own
// profile but names a file that an elevated tool reads.
RunMode DecideRunMode(int resumeArg, const std::wstring& recordedKeyPath, const std::wstring& keyFileName);

// What a start does with the machine's update record, decided before anything else. The
// firmware's reported release date decides first: a restart that keeps the system's boot time
// (as a simulated one does) still changes it.
enum class StartKind {
    kNormal,          // no update under way: the wizard from the welcome page (or the argument's run)
    kRetry,           // a flash that did not complete: the wizard from the welcome page, saying so
    kContinuation,    // the new firmware runs (or cannot be told apart): the key goes back
    kNotApplied,      // a later boot still runs the old firmware: the key goes back, the update did not take
    kRestartPending,  // the same boot as the flash: the restart is asked for again, nothing else done
};

struct StartFacts {
    bool recordFound = false;
    UpdateRecord record;
    bool dateRead = false;
    std::wstring installedDate;      // the firmware's release date now
    unsigned long long bootTime = 0;  // this system's start; 0 when unknown
};

StartKind DecideStart(const StartFacts& facts);

// Where the key backup takes the key it saves: the firmware's own when it still has one, else a
// key an interrupted flash left saved, else none (and then nothing is written over a saved key).
enum class KeySource { kFirmware, kSaved, kNone };
KeySource ChooseKeySource(bool firmwareKeyRead, bool savedKeyUsable);
