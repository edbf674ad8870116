#pragma once
// The update as a state machine. Every start reads the same few facts (the machine's update record,
// what the running firmware reports, whether the flash's boot is still on, whether the flash tool it
// names still runs, whether the saved key is the one the record bound) and these functions decide
// what it does with them. They are pure: tests/domain/records/UpdateMachineTest.cpp explores them against a
// model of the tablet, every fault at every step, and checks that no state is a dead end and that
// no key goes into a firmware it was not read from.

// How far the update recorded on this machine got. Written before the step it protects.
enum class UpdatePhase {
    kNone,         // no update under way
    kFlashing,     // the flash tool was started; it may have erased the key, or not have ended
    kWritten,      // the flash tool reported the image written; the restart and the key's return follow
    kKeyRestored,  // the key is proven back; only the clean-up was left
};

// What the firmware that runs now reports, against the release date the record expects.
enum class RunningFirmware {
    kTarget,   // the recorded target's date: the new firmware runs
    kOther,    // another date: the firmware that ran before the flash
    kUnknown,  // no date could be read, or the record names none to compare with
};

struct StartFacts {
    bool recordFound = false;  // a record that only administrators could write
    UpdatePhase phase = UpdatePhase::kNone;
    // False only when both the record and this machine name their identity and they differ: a
    // record that came with a copy of another tablet's disk.
    bool recordOfThisMachine = true;
    RunningFirmware firmware = RunningFirmware::kUnknown;
    bool sameBoot = false;      // the mark the flash left in the system's volatile registry is still there
    bool flashRunning = false;  // the flash tool the record names is still alive
};

enum class StartKind {
    kNormal,          // no update under way: the wizard from the welcome page (or the argument's run)
    kFlashRunning,    // a flash tool started by an earlier run still writes: nothing is started
    kForeignRecord,   // the record is another machine's: it is let go, then a normal run
    kRetry,           // a flash that did not complete: its release is flashed again, from the welcome page
    kContinuation,    // the new firmware runs (or cannot be told apart): the key goes back
    kNotApplied,      // a later boot still runs the old firmware: the key goes back, the update did not take
    kRestartPending,  // the same boot as the flash: the restart is asked for again, nothing else done
};

StartKind DecideStart(const StartFacts& facts);

// The phase a start takes from a record that exists: `understood` is false when its value is
// missing, of another type or out of range (a damaged hive, an older writer, a write cut short).
// Such a record may stand for a flash that began, so it is never taken for no update.
UpdatePhase PhaseAsRead(bool understood, UpdatePhase written);

// Where a retried flash takes the release it writes again.
enum class RetryRelease {
    kRecorded,  // the record keeps the release whole: flashed whatever the manifest says now
    // The record names only its target version (an earlier version's, or one cut short): the
    // manifest's release of that version, whatever share of tablets it goes to now.
    kManifest,
    kNone,  // neither: nothing can be flashed, and the owner is sent to the service centre
};
RetryRelease ChooseRetryRelease(bool releaseRecorded, bool targetRecorded, bool manifestListsTarget);

// Where the key backup takes the key it saves before a flash.
enum class KeySource {
    kFirmware,  // the firmware's own key, read now: saved and bound to the record
    kSaved,     // none in the firmware, but the key an interrupted flash bound to the record
    kWithout,   // none anywhere, but a flash was cut short: the firmware is written whole without one
    kStop,      // none anywhere and nothing under way: "bios_no_key", nothing is changed
};
// A key file that no record binds (left by another tablet, or by anyone) is never a source.
KeySource ChooseKeySource(bool firmwareKeyRead, bool savedKeyBound, bool retry);

// What the key's return after the flash does.
enum class KeyReturn {
    kInject,  // the bound saved key goes to the firmware update tool
    kLost,    // there is nothing of this tablet's to put back: "key_lost", and the record goes
};
// `flashedWithKey`: the record bound a saved key when the flash began.
KeyReturn PlanKeyReturn(bool flashedWithKey, bool savedKeyBound);

// Injections tried, counted in the record before each one. After the last failed one the key's
// return is given up ("key_lost") instead of being asked of every start for ever.
constexpr int kInjectionAttemptLimit = 3;
bool InjectionGivenUp(int attemptsMade);

// Where a run takes the image it flashes.
enum class ImageSource {
    kKept,    // a retry's image, kept where its update made it ready and still the record's: no network needed
    kServer,  // fetched from the release's address (again, for a retry whose kept image is gone or changed)
    kNone,    // no network and nothing kept: "no_internet", the record stays for the next start
};
ImageSource ChooseImageSource(bool retry, bool keptImageMatches, bool networkAlive);
