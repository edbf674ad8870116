#pragma once
// The update itself, without a window: in a normal run the product key's backup, the drive
// encryption's suspension, the flash and the continuation record; in a continuation run the key's
// injection and the proof that the new firmware runs. It reads only the job it is given, tells the
// sink what the user should see, and says what the window thread does next.
#include <string>

#include "domain/files/DownloadFolder.h"
#include "domain/flashing/ToolOutput.h"
#include "domain/records/RecordedFirmware.h"
#include "domain/records/RunMode.h"
#include "platform/Holders.h"
#include "wizard/flashing/FlashProgress.h"
#include "wizard/sheet/Outcome.h"
#include "wizard/sheet/UpdateRun.h"
#include "wizard/startup/RunOptions.h"

// What the sequence needs of the run, handed over on the user-interface thread when it starts.
struct FlashJob {
    Stage stage = Stage::kUpdateFound;  // kImageWritten: a continuation run
    StartKind start = StartKind::kNormal;  // kNotApplied: the key goes back, then the run says so
    std::wstring toolFolder;
    std::wstring keyFileName;
    std::wstring targetVersion;
    std::wstring targetDate;
    std::wstring installedVersion;
    ManifestOffer release;        // what is written: its image's address and digests go into the record
    std::wstring downloadFolder;  // made ready by this run (deleted when the update ends); else empty
    FolderIdentity downloadFolderIdentity;  // that folder's, which finds it again after the restart
    UpdateRecord record;          // the machine's record as the start found it
    RecordedBiosInfo recorded;    // the firmware pair the profile held at the start
    std::wstring recordedKey;     // where the flash records the pair of the firmware it wrote
    bool windows64 = false;
    RunOptions options;
    std::wstring encryptionSuspended;  // "encryption_suspended"
    UniqueHandle verifiedImage;        // normal run: the image to write, and nothing else
};

// Takes a copy of what the sequence needs; the verified image moves out of the run.
FlashJob FlashJobFor(UpdateRun& run, const CStringTable& strings);

// Where the sequence's news goes; called on the worker.
class FlashSink {
public:
    // Tool output: complete lines (each with its CR LF), then the line in progress, which the next
    // text replaces (see CToolOutput); returns once it is shown.
    virtual void ShowOutput(const std::wstring& lines) = 0;
    virtual void ReportProgress(int report, BarPhase phase) = 0;
    virtual void StageReached(Stage stage) = 0;
    // `toolExitCode`: the exit code of the firmware tool whose run is the failure; -1 for none.
    // `toolLine`: that tool's last line with text, empty when no tool's own failure ended the run.
    virtual void Failed(Outcome outcome, long long toolExitCode, const std::wstring& toolLine) = 0;
    // The firmware tools are done: from here a logoff or a restart may come.
    virtual void ToolsDone() = 0;
    // The continuation is complete.
    virtual void Completed() = 0;

protected:
    ~FlashSink() = default;
};

// What the window thread does once the sequence has returned.
enum class SequenceEnd {
    kNothingMore,  // the sink has said it all: a failure, or the continuation's end
    kAskRestart,   // the firmware is written: the restart question (wizard/flashing/RestartStep.h)
};

class CFlashSequence {
public:
    CFlashSequence(FlashJob job, FlashSink& sink);
    SequenceEnd Run();

private:
    [[nodiscard]] bool BackupProductKey();
    // The battery again, right before anything is written for the flash.
    [[nodiscard]] bool CheckPowerAgain();
    // The update record and the run-once entry, before the flash tool starts.
    [[nodiscard]] bool RecordFlash();
    // False, with the run ended, when a protected system drive could not be suspended.
    [[nodiscard]] bool SuspendDriveEncryption();
    [[nodiscard]] bool FlashFirmware();
    [[nodiscard]] bool InjectProductKey();
    // The key read back from the firmware is the saved one.
    [[nodiscard]] bool KeyReadBack(const std::string& savedKey);
    // The key is back: the saved file and the record go.
    void FinishKeyReturn();
    // A suspension without a restart count ends with the update: the drive is protected again.
    void ResumeDriveEncryption();
    // No key of this tablet's can go back: the record goes, the run ends on "key_lost".
    bool GiveUpKey(const wchar_t* why, long long toolExitCode = -1);
    // False, with the run ended, when the firmware running is not the one the flash recorded.
    [[nodiscard]] bool ConfirmNewFirmware();
    // Lets the image go, tells the sink and returns false.
    bool Fail(Outcome outcome, long long toolExitCode = -1);
    // Fail() after a tool that ran: its last words and code go with the outcome.
    bool FailAfterTool(Outcome outcome, unsigned long exitCode);
    void Reach(Stage stage);
    void Report(int report) const;

    FlashJob m_job;
    FlashSink& m_sink;
    Stage m_stage;
    CToolOutput m_output;
    // What the backup bound for the record: the key file's name and its digest (both empty when
    // the flash goes ahead without a key).
    std::wstring m_keyFile;
    std::wstring m_keyDigest;
};
