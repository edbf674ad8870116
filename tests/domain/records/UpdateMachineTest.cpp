// The update's state machine, proven the way a model checker would: a model of the tablet (its
// firmware chip and the key in it, the key file, the machine's record, the boot, a flash tool that
// may outlive the wizard, the manifest) whose program side takes every decision from
// domain/records/UpdateMachine.h, explored breadth-first under every event and fault, with the invariants
// asserted at every reached state and on every outcome a run reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "domain/flashing/FlashVerdict.h"
#include "domain/records/UpdateMachine.h"

namespace {
enum class Chip { kOld, kHalf, kNew };         // what the firmware chip holds
enum class Key { kNone, kOwn, kForeign };      // whose key: in the chip, or bound by the record
enum class File { kNone, kOwn, kForeign, kDamaged };  // the key file in the program folder

struct World {
    Chip chip = Chip::kOld;
    bool runningNew = false;  // the new firmware runs: the chip held it whole at the last boot
    Key chipKey = Key::kOwn;
    File keyFile = File::kNone;
    UpdatePhase phase = UpdatePhase::kNone;
    Key recordBinds = Key::kNone;  // the key whose digest the record holds
    bool recordOfThisMachine = true;
    bool bootMark = false;     // the flash's mark in the volatile registry
    bool flashAlive = false;   // a process of a flash tool's job is writing the chip
    bool launcherAlive = false;  // the tool's first process, which may hand the write on and end
    int attempts = 0;          // injections counted in the record
    bool releaseOffered = true;
    bool hadKey = true;        // the tablet came with a key
    bool keyLostSaid = false;  // a run ended on the distinct outcome
    bool dateKnown = true;     // the manifest maps a release date to the new version
    // Records as they are found, and the boot as it is.
    bool flashBoot = false;     // no restart since a flash tool last started: what the mark stands for
    bool phaseDamaged = false;  // the record's phase value cannot be understood
    bool releaseKept = true;    // the record keeps its release (an earlier version's keeps none)
    // The image: verified in the download folder the record names, kept there until the key is
    // back; on the server; and the network to reach it.
    bool imageKept = false;
    bool imageOnServer = true;
    bool networkUp = true;

    std::string Encode() const {
        char text[64];
        std::snprintf(text, sizeof(text), "%d%d%d%d%d%d%d%d%d%d%d%d%d%d" "%d%d%d%d", static_cast<int>(chip), runningNew,
                      static_cast<int>(chipKey), static_cast<int>(keyFile), static_cast<int>(phase),
                      static_cast<int>(recordBinds), recordOfThisMachine, bootMark, flashAlive, attempts,
                      releaseOffered, hadKey, keyLostSaid, dateKnown, flashBoot, phaseDamaged, releaseKept,
                      launcherAlive);
        return text + std::to_string(imageKept * 4 + imageOnServer * 2 + networkUp);
    }
};

// What a run tells the user (and a deployment tool) at its end.
enum class Said {
    kNothing,          // killed, or the power went
    kUpToDate,
    kUpdated,          // the key is back in the new firmware
    kRestartAsked,     // firmware written, restart requested or left pending
    kNoKey,            // "bios_no_key": nothing changed
    kFlashFailed,      // "upgrade_error"
    kInjectFailed,     // "inject_key_error": the next start tries again
    kKeyLost,          // "key_lost"
    kNotApplied,       // "upgrade_not_applied"
    kFlashInProgress,  // another flash still writes
    kUnfinishable,     // "update_unfinishable": the service centre
    kNoInternet,       // "no_internet": no network and no image kept
    kDownloadFailed,   // "bios_download_error": the server has no image (left)
};

enum class Fault {
    kNone,
    kFlashFails,
    kFlashKilledWizard,
    kInjectionFails,
    kDeclineRestart,
    kNoBootMark,
    kNoBootMarkDeclined,    // the mark cannot be written and the restart is declined
    kHandedOnKilledWizard,  // the launcher hands the write to a process of its own and ends; the wizard is killed
    kToolSaysTwoThings,     // the success line, then an error, exit 1: half the image is in the chip
};

// The flash tool's words and exit code for the fault, judged as the product judges them.
bool FlashToolWrote(Fault fault) {
    FlashVerdict verdict(L"FPT Operation Passed");
    unsigned long exitCode = 0;
    if (fault == Fault::kFlashFails) {
        verdict.TakeLine(L"Error 280: the flash part did not accept the write.");
        exitCode = 1;
    } else {
        verdict.TakeLine(L"FPT Operation Passed");
    }
    if (fault == Fault::kToolSaysTwoThings) {
        verdict.TakeLine(L"Error 290: the verify found a difference at 0x400000.");
        exitCode = 1;
    }
    return verdict.Written(true, exitCode);
}

bool FileHolds(File file, Key key) {
    return (file == File::kOwn && key == Key::kOwn) || (file == File::kForeign && key == Key::kForeign);
}

// One start of the program as the user makes it, with at most one fault: a power cut at boundary
// `cutAt` (counted from 1; 0: none) or one of the faults above.
class Start {
public:
    Start(World world, int cutAt, Fault fault) : w(world), m_cutAt(cutAt), m_fault(fault) {}

    World w;
    Said said = Said::kNothing;
    bool flashStarted = false;
    bool restartAsked = false;
    std::vector<std::string> violations;

    void Run() {
        StartFacts facts;
        facts.recordFound = w.phase != UpdatePhase::kNone;
        facts.phase = PhaseAsRead(!w.phaseDamaged, w.phase);
        facts.recordOfThisMachine = w.recordOfThisMachine;
        facts.firmware = !w.dateKnown   ? RunningFirmware::kUnknown
                         : w.runningNew ? RunningFirmware::kTarget
                                        : RunningFirmware::kOther;
        facts.sameBoot = w.bootMark;
        m_sameBoot = w.flashBoot;
        // As the product gathers it: any process of the flash's job, not its first alone.
        facts.flashRunning = w.flashAlive;
        switch (DecideStart(facts)) {
        case StartKind::kFlashRunning:
            Say(Said::kFlashInProgress);
            return;
        case StartKind::kForeignRecord:
            ClearRecord();
            [[fallthrough]];
        case StartKind::kNormal:
            if (w.phase == UpdatePhase::kKeyRestored) ClearRecord();
            if (!w.releaseOffered || w.runningNew) {
                Say(Said::kUpToDate);
                return;
            }
            Update(false);
            return;
        case StartKind::kRetry:
            // The manifest lists the record's target whatever its share.
            if (ChooseRetryRelease(w.releaseKept, true, true) == RetryRelease::kNone) {
                Say(Said::kUnfinishable);
                return;
            }
            Update(true);
            return;
        case StartKind::kContinuation:
            ReturnKey(false);
            return;
        case StartKind::kNotApplied:
            ReturnKey(true);
            return;
        case StartKind::kRestartPending:
            AskRestart();
            return;
        }
    }

private:
    // A step boundary: false when the power goes here.
    bool Boundary() {
        if (++m_step != m_cutAt) return true;
        PowerCut(w);
        return false;
    }

    void Violation(const std::string& what) { violations.push_back(what); }

    void Say(Said what) {
        said = what;
        // Out: taken by an update and neither back nor said to be lost.
        const bool keyOut = w.hadKey && w.chipKey != Key::kOwn && !w.keyLostSaid;
        if (what == Said::kUpToDate && (w.chip == Chip::kHalf || keyOut))
            Violation("\"up to date\" while the image is half-written or the key is out");
        // Without a date to compare, a firmware that did not take cannot be told from the new one.
        if (what == Said::kUpdated && ((w.dateKnown && !w.runningNew) || w.chip != Chip::kNew || keyOut))
            Violation("\"updated\" while the new firmware does not run with the key");
        if (what == Said::kRestartAsked && w.chip != Chip::kNew) Violation("a restart asked for a firmware not written");
        if (what == Said::kKeyLost && w.chip == Chip::kHalf) Violation("\"key_lost\" over a half-written firmware");
        if (what == Said::kNotApplied && m_sameBoot) Violation("\"not applied\" before the restart that applies it");
        if ((what == Said::kNoInternet || what == Said::kDownloadFailed) && w.chip == Chip::kHalf &&
            w.phase == UpdatePhase::kNone)
            Violation("the record of a half-written firmware let go for want of its image");
        // The finish page deletes the download folder once no record needs it.
        if (w.phase == UpdatePhase::kNone) w.imageKept = false;
    }

    // The image the flash writes, before anything is changed: a retry's kept one, else the server's.
    bool TakeImage(bool retry) {
        // A record without its release has no digests to check a kept image against.
        switch (ChooseImageSource(retry, w.imageKept && w.releaseKept, w.networkUp)) {
        case ImageSource::kKept:
            return true;
        case ImageSource::kNone:
            Say(Said::kNoInternet);
            return false;
        case ImageSource::kServer:
            break;
        }
        if (!w.imageOnServer) {
            Say(Said::kDownloadFailed);
            return false;
        }
        w.imageKept = true;
        return true;
    }

    void ClearRecord() {
        w.phase = UpdatePhase::kNone;
        w.recordBinds = Key::kNone;
        w.recordOfThisMachine = true;
        w.attempts = 0;
        w.bootMark = false;
        w.phaseDamaged = false;
        w.releaseKept = true;
    }

    void Update(bool retry) {
        if (!TakeImage(retry)) return;
        // The key backup.
        const bool bound = retry && w.recordBinds != Key::kNone && FileHolds(w.keyFile, w.recordBinds);
        Key binds = Key::kNone;
        switch (ChooseKeySource(w.chipKey != Key::kNone, bound, retry)) {
        case KeySource::kStop:
            Say(Said::kNoKey);
            return;
        case KeySource::kFirmware:
            w.keyFile = w.chipKey == Key::kOwn ? File::kOwn : File::kForeign;
            binds = w.chipKey;
            break;
        case KeySource::kSaved:
            binds = w.recordBinds;
            break;
        case KeySource::kWithout:
            break;
        }
        if (!Boundary()) return;
        // The boot's mark, then the record, before the tool: without the mark nothing is flashed
        // (a retry's record stays as it was).
        if (m_fault == Fault::kNoBootMark || m_fault == Fault::kNoBootMarkDeclined) {
            Say(Said::kFlashFailed);
            return;
        }
        w.bootMark = true;
        w.phase = UpdatePhase::kFlashing;
        w.recordBinds = binds;
        w.recordOfThisMachine = true;
        w.attempts = 0;
        w.phaseDamaged = false;
        w.releaseKept = true;
        if (!Boundary()) return;
        if (w.flashAlive) Violation("a second flash tool started beside a live one");
        flashStarted = true;
        w.flashAlive = true;
        w.flashBoot = true;
        w.launcherAlive = m_fault != Fault::kHandedOnKilledWizard;
        w.chip = Chip::kHalf;
        w.chipKey = Key::kNone;
        // The tool writes on, alone.
        if (m_fault == Fault::kFlashKilledWizard || m_fault == Fault::kHandedOnKilledWizard) return;
        if (!Boundary()) return;
        w.flashAlive = false;
        w.launcherAlive = false;
        // A tool that says two things left half the image, whatever it said first.
        if (m_fault != Fault::kFlashFails && m_fault != Fault::kToolSaysTwoThings) w.chip = Chip::kNew;
        if (!FlashToolWrote(m_fault)) {
            Say(Said::kFlashFailed);
            return;
        }
        if (!Boundary()) return;
        w.phase = UpdatePhase::kWritten;
        w.phaseDamaged = false;
        if (!Boundary()) return;
        AskRestart();
    }

    void AskRestart() {
        Say(Said::kRestartAsked);
        if (m_fault == Fault::kDeclineRestart || m_fault == Fault::kNoBootMarkDeclined) return;
        restartAsked = true;
    }

    void ReturnKey(bool notApplied) {
        const bool bound = w.recordBinds != Key::kNone && FileHolds(w.keyFile, w.recordBinds);
        if (PlanKeyReturn(w.recordBinds != Key::kNone, bound) == KeyReturn::kLost) {
            GiveUp();
            return;
        }
        if (InjectionGivenUp(w.attempts)) {
            GiveUp();
            return;
        }
        const int attempt = w.attempts + 1;
        w.attempts = attempt;
        if (!Boundary()) return;
        if (m_fault == Fault::kInjectionFails) {
            if (InjectionGivenUp(attempt)) GiveUp();
            else Say(Said::kInjectFailed);
            return;
        }
        // The file's bytes go into the chip.
        const Key injected = w.keyFile == File::kOwn ? Key::kOwn : Key::kForeign;
        if (injected != Key::kOwn) Violation("a key that was not read from this tablet went into its firmware");
        w.chipKey = injected;
        if (!Boundary()) return;
        w.phase = UpdatePhase::kKeyRestored;
        w.phaseDamaged = false;
        if (!Boundary()) return;
        w.keyFile = File::kNone;
        if (!Boundary()) return;
        ClearRecord();
        Say(notApplied ? Said::kNotApplied : Said::kUpdated);
    }

    void GiveUp() {
        ClearRecord();
        w.keyLostSaid = true;
        Say(Said::kKeyLost);
    }

public:
    // The power goes: every program ends, the tablet starts again on what its chip holds whole.
    static void PowerCut(World& world) {
        world.flashAlive = false;
        world.launcherAlive = false;
        Restart(world);
    }
    static void Restart(World& world) {
        world.bootMark = false;
        world.flashBoot = false;
        world.runningNew = world.chip == Chip::kNew;
    }

private:
    bool m_sameBoot = false;  // the start came in the boot its flash marked
    int m_step = 0;
    int m_cutAt;
    Fault m_fault;
};

constexpr int kMaxBoundaries = 8;  // more than any run has

// The end states of (b): nothing under way and the firmware whole, with the tablet's key in it,
// or the tablet never had one, or the run said that it could not be kept.
bool IsEnd(const World& w) {
    return w.phase == UpdatePhase::kNone && w.chip != Chip::kHalf && !w.flashAlive &&
           (w.chipKey == Key::kOwn || !w.hadKey || w.keyLostSaid);
}

struct Explorer {
    std::map<std::string, World> seen;
    std::deque<World> queue;
    long transitions = 0;
    std::vector<std::string> violations;

    void Reach(const World& from, const World& to, const std::string& event) {
        ++transitions;
        if (to.attempts > kInjectionAttemptLimit)
            violations.push_back(from.Encode() + " " + event + ": more injections than the limit");
        if (to.chipKey == Key::kForeign)
            violations.push_back(from.Encode() + " " + event + ": another tablet's key in the firmware");
        if (seen.emplace(to.Encode(), to).second) queue.push_back(to);
    }

    void Note(const World& from, const std::string& event, const std::vector<std::string>& found) {
        for (const std::string& v : found) violations.push_back(from.Encode() + " " + event + ": " + v);
    }

    // Every start the user can make from here, under every fault, and what follows it.
    void Starts(const World& w) {
        const Fault faults[] = {Fault::kNone,           Fault::kFlashFails,     Fault::kFlashKilledWizard,
                                Fault::kInjectionFails, Fault::kDeclineRestart, Fault::kNoBootMark,
                                Fault::kNoBootMarkDeclined, Fault::kHandedOnKilledWizard,
                                Fault::kToolSaysTwoThings};
        for (Fault fault : faults) {
            Start start(w, 0, fault);
            start.Run();
            Note(w, "start", start.violations);
            World after = start.w;
            if (start.restartAsked) Start::Restart(after);
            Reach(w, after, "start");
        }
        for (int cut = 1; cut <= kMaxBoundaries; ++cut) {
            Start start(w, cut, Fault::kNone);
            start.Run();
            Note(w, "power cut at boundary " + std::to_string(cut), start.violations);
            Reach(w, start.w, "power cut");
        }
    }

    void Events(const World& w) {
        Starts(w);
        World e = w;
        // The flash tool that outlived the wizard ends, with the image written or not.
        if (w.flashAlive) {
            e = w;
            e.flashAlive = false;
            e.launcherAlive = false;
            e.chip = Chip::kNew;
            Reach(w, e, "the lone flash tool ends written");
            e = w;
            e.flashAlive = false;
            e.launcherAlive = false;
            Reach(w, e, "the lone flash tool fails");
            e = w;
            Start::PowerCut(e);
            Reach(w, e, "power cut under the lone flash tool");
        } else {
            // A restart is refused while a flash tool runs.
            e = w;
            Start::Restart(e);
            Reach(w, e, "restart");
            // A written firmware that does not take: the tablet starts on the old one again.
            if (w.chip == Chip::kNew) {
                e = w;
                Start::Restart(e);
                e.runningNew = false;
                Reach(w, e, "restart into the old firmware");
            }
        }
        e = w;
        e.releaseOffered = false;
        Reach(w, e, "release pulled");
        for (File file : {File::kNone, File::kDamaged, File::kForeign}) {
            e = w;
            e.keyFile = file;
            Reach(w, e, "key file lost, damaged or replaced");
        }
        // A damaged hive, or a writer of another kind: the phase of the record there cannot be read.
        if (w.phase != UpdatePhase::kNone && !w.phaseDamaged) {
            e = w;
            e.phaseDamaged = true;
            Reach(w, e, "the record's phase damaged");
        }
        // The network goes or comes back, the maker pulls the image or puts it back, the kept
        // image is lost or changed on disk.
        e = w;
        e.networkUp = !w.networkUp;
        Reach(w, e, "network down or back");
        e = w;
        e.imageOnServer = !w.imageOnServer;
        Reach(w, e, "image gone from the server or back");
        if (w.imageKept) {
            e = w;
            e.imageKept = false;
            Reach(w, e, "kept image lost or changed");
        }
        // The clock moved either way, or another account started the program: nothing the
        // decisions read changes (the boot is told by its mark, the record is the machine's).
    }

    // (b): a user who answers yes reaches an end within three starts, once a lone flash tool has ended.
    bool EndsWithinThreeStarts(World w, std::string& path) const {
        for (int start = 1; start <= 3; ++start) {
            if (IsEnd(w)) return true;
            Start run(w, 0, Fault::kNone);
            run.Run();
            w = run.w;
            path += " start" + std::to_string(start) + ":" + std::to_string(static_cast<int>(run.said));
            if (run.restartAsked) Start::Restart(w);
        }
        return IsEnd(w);
    }

    void CheckLiveness(const World& w) {
        std::vector<World> settled;
        if (w.flashAlive) {
            World written = w;
            written.flashAlive = false;
            written.launcherAlive = false;
            written.chip = Chip::kNew;
            World failed = w;
            failed.flashAlive = false;
            failed.launcherAlive = false;
            settled = {written, failed};
        } else {
            settled = {w};
        }
        // Without a kept image that its record can check, the end waits for the server too; with
        // one (d) holds offline.
        for (World& s : settled)
            if (!s.imageKept || !s.releaseKept) s.imageOnServer = s.networkUp = true;
        for (const World& s : settled) {
            std::string path;
            if (!EndsWithinThreeStarts(s, path))
                violations.push_back(w.Encode() + ": no end within three starts (" + path + ")");
            // (d): a half-written firmware is offered the flash again at the next start.
            if (s.chip == Chip::kHalf) {
                Start next(s, 0, Fault::kNone);
                next.Run();
                if (!next.flashStarted) violations.push_back(w.Encode() + ": a half-written firmware not flashed again");
            }
        }
    }
};

std::vector<World> InitialTablets() {
    std::vector<World> tablets;
    World own;  // a tablet with its key and an older firmware
    tablets.push_back(own);
    World copiedFolder = own;  // another tablet's key file in a copied program folder
    copiedFolder.keyFile = File::kForeign;
    tablets.push_back(copiedFolder);
    World keyless = own;  // a tablet whose firmware holds no key
    keyless.chipKey = Key::kNone;
    keyless.hadKey = false;
    tablets.push_back(keyless);
    World keylessWithFile = keyless;
    keylessWithFile.keyFile = File::kForeign;
    tablets.push_back(keylessWithFile);
    World clonedDisk = own;  // a disk copied from a tablet in mid-update
    clonedDisk.phase = UpdatePhase::kWritten;
    clonedDisk.recordBinds = Key::kForeign;
    clonedDisk.recordOfThisMachine = false;
    clonedDisk.keyFile = File::kForeign;
    tablets.push_back(clonedDisk);
    World clonedKeyless = clonedDisk;
    clonedKeyless.chipKey = Key::kNone;
    clonedKeyless.hadKey = false;
    tablets.push_back(clonedKeyless);
    // The previous release's records, which keep no release, with that release pulled since: a
    // flash it cut short, and one it wrote whose restart was declined before this version came.
    World earlierCut = own;
    earlierCut.chip = Chip::kHalf;
    earlierCut.chipKey = Key::kNone;
    earlierCut.keyFile = File::kOwn;
    earlierCut.phase = UpdatePhase::kFlashing;
    earlierCut.recordBinds = Key::kOwn;  // its key file bound as it is found
    earlierCut.releaseKept = false;
    earlierCut.releaseOffered = false;
    tablets.push_back(earlierCut);
    World earlierWritten = earlierCut;
    earlierWritten.chip = Chip::kNew;
    earlierWritten.phase = UpdatePhase::kWritten;
    earlierWritten.bootMark = true;  // it knew its boot by the flash's time
    earlierWritten.flashBoot = true;
    tablets.push_back(earlierWritten);
    // The same tablets for a release whose date the manifest does not map.
    const size_t count = tablets.size();
    for (size_t i = 0; i < count; ++i) {
        World undated = tablets[i];
        undated.dateKnown = false;
        tablets.push_back(undated);
    }
    return tablets;
}

TEST(UpdateMachine, EveryReachableStateKeepsTheInvariantsAndHasAWayOut) {
    Explorer explorer;
    for (const World& tablet : InitialTablets())
        if (explorer.seen.emplace(tablet.Encode(), tablet).second) explorer.queue.push_back(tablet);
    while (!explorer.queue.empty()) {
        const World w = explorer.queue.front();
        explorer.queue.pop_front();
        explorer.CheckLiveness(w);
        explorer.Events(w);
    }
    std::printf("update machine: %zu states and %ld transitions explored from %zu tablets\n", explorer.seen.size(),
                explorer.transitions, InitialTablets().size());
    for (size_t i = 0; i < explorer.violations.size() && i < 20; ++i) ADD_FAILURE() << explorer.violations[i];
    EXPECT_TRUE(explorer.violations.empty()) << explorer.violations.size() << " violations";
    // The exploration reached the states that matter, not only the start.
    bool halfWritten = false, lostKeySaid = false, liveTool = false, capped = false, handedOn = false;
    for (const auto& entry : explorer.seen) {
        halfWritten |= entry.second.chip == Chip::kHalf;
        lostKeySaid |= entry.second.keyLostSaid;
        liveTool |= entry.second.flashAlive;
        capped |= entry.second.attempts == kInjectionAttemptLimit - 1;
        handedOn |= entry.second.flashAlive && !entry.second.launcherAlive;
    }
    EXPECT_TRUE(halfWritten && lostKeySaid && liveTool && capped && handedOn);
    // ... and a half-written firmware whose image is kept, with neither network nor the server's image.
    bool keptOffline = false;
    for (const auto& entry : explorer.seen)
        keptOffline |= entry.second.chip == Chip::kHalf && entry.second.imageKept && !entry.second.networkUp &&
                       !entry.second.imageOnServer;
    EXPECT_TRUE(keptOffline);
}

// The start's decision from what it finds, case by case.
TEST(UpdateMachine, WhatAStartDoesWithWhatItFinds) {
    const struct {
        const char* label;
        bool recordFound;
        UpdatePhase phase;
        bool ofThisMachine;
        RunningFirmware firmware;
        bool sameBoot;
        bool flashRunning;
        StartKind start;
    } cases[] = {
        {"no record", false, UpdatePhase::kNone, true, RunningFirmware::kOther, false, false, StartKind::kNormal},
        {"key restored: only the clean-up was left", true, UpdatePhase::kKeyRestored, true, RunningFirmware::kTarget,
         false, false, StartKind::kNormal},
        {"another machine's record", true, UpdatePhase::kWritten, false, RunningFirmware::kOther, false, false,
         StartKind::kForeignRecord},
        {"flashing, the tool still runs", true, UpdatePhase::kFlashing, true, RunningFirmware::kOther, true, true,
         StartKind::kFlashRunning},
        {"flashing, old firmware, same boot", true, UpdatePhase::kFlashing, true, RunningFirmware::kOther, true, false,
         StartKind::kRetry},
        {"flashing, old firmware, later boot", true, UpdatePhase::kFlashing, true, RunningFirmware::kOther, false, false,
         StartKind::kRetry},
        {"flashing, date unreadable", true, UpdatePhase::kFlashing, true, RunningFirmware::kUnknown, false, false,
         StartKind::kRetry},
        {"flashing, but the new firmware runs", true, UpdatePhase::kFlashing, true, RunningFirmware::kTarget, false,
         false, StartKind::kContinuation},
        {"written, new firmware", true, UpdatePhase::kWritten, true, RunningFirmware::kTarget, false, false,
         StartKind::kContinuation},
        {"written, new firmware, the boot mark kept", true, UpdatePhase::kWritten, true, RunningFirmware::kTarget, true,
         false, StartKind::kContinuation},
        {"written, old firmware, same boot", true, UpdatePhase::kWritten, true, RunningFirmware::kOther, true, false,
         StartKind::kRestartPending},
        {"written, old firmware, later boot", true, UpdatePhase::kWritten, true, RunningFirmware::kOther, false, false,
         StartKind::kNotApplied},
        {"written, date unknown, same boot", true, UpdatePhase::kWritten, true, RunningFirmware::kUnknown, true, false,
         StartKind::kRestartPending},
        {"written, date unknown, later boot", true, UpdatePhase::kWritten, true, RunningFirmware::kUnknown, false, false,
         StartKind::kContinuation},
    };
    for (const auto& c : cases) {
        StartFacts facts;
        facts.recordFound = c.recordFound;
        facts.phase = c.phase;
        facts.recordOfThisMachine = c.ofThisMachine;
        facts.firmware = c.firmware;
        facts.sameBoot = c.sameBoot;
        facts.flashRunning = c.flashRunning;
        EXPECT_EQ(DecideStart(facts), c.start) << c.label;
    }
}

// Where the backup takes the key, and when the key's return gives up.
TEST(UpdateMachine, TheKeyIsAlwaysThisTabletsOwn) {
    const struct {
        bool firmwareKey;
        bool savedBound;
        bool retry;
        KeySource source;
    } cases[] = {
        {true, true, true, KeySource::kFirmware},   {true, false, false, KeySource::kFirmware},
        {false, true, true, KeySource::kSaved},     {false, false, true, KeySource::kWithout},
        {false, false, false, KeySource::kStop},    {false, true, false, KeySource::kStop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseKeySource(c.firmwareKey, c.savedBound, c.retry), c.source)
            << c.firmwareKey << c.savedBound << c.retry;
    EXPECT_EQ(PlanKeyReturn(true, true), KeyReturn::kInject);
    EXPECT_EQ(PlanKeyReturn(true, false), KeyReturn::kLost);
    EXPECT_EQ(PlanKeyReturn(false, false), KeyReturn::kLost);
    EXPECT_FALSE(InjectionGivenUp(kInjectionAttemptLimit - 1));
    EXPECT_TRUE(InjectionGivenUp(kInjectionAttemptLimit));
}
}  // namespace
