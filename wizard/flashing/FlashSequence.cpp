#include "wizard/flashing/FlashSequence.h"

#include <string>
#include <utility>

#include "domain/discovery/Rollout.h"
#include "domain/discovery/VersionDecision.h"
#include "domain/files/RunLog.h"
#include "domain/flashing/FirmwareProof.h"
#include "domain/flashing/FlashVerdict.h"
#include "domain/flashing/KeyTable.h"
#include "domain/flashing/ProductKey.h"
#include "domain/flashing/ToolRun.h"
#include "platform/Worker.h"
#include "domain/records/Continuation.h"
#include "domain/records/SavedKey.h"
#include "domain/records/StartupTask.h"
#include "domain/records/UpdateRecord.h"
#include "domain/strings/StringTable.h"
#include "platform/DriveEncryption.h"
#include "platform/SystemFacts.h"
#include "wizard/discovery/PowerCheck.h"
#include "wizard/flashing/ShownToolRun.h"
#include "wizard/sheet/ExitCodes.h"

namespace {
// The pause before the finish page, so the full bar is seen.
constexpr DWORD kFinishPauseMs = 1000;
// After a failed flash, the tool's last words stay in view a moment before the finish page.
constexpr DWORD kFailedToolPauseMs = 3000;

// The path of the file the handle holds open, as it is now: the very file that was verified,
// wherever its folder has been moved since. Without the "\\?\" prefix, which tools may not know.
bool PathOfOpenFile(HANDLE file, std::wstring& path) {
    DWORD size = MAX_PATH;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::wstring buffer(size, L'\0');
        const DWORD length = ::GetFinalPathNameByHandleW(file, &buffer[0], size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return false;
        if (length < size) {
            buffer.resize(length);
            if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0) buffer = L"\\\\" + buffer.substr(8);
            else if (buffer.compare(0, 4, L"\\\\?\\") == 0) buffer.erase(0, 4);
            path = buffer;
            return true;
        }
        size = length + 1;
    }
    return false;
}

// The flash's run, which puts the tool's process and its job into the record before the tool
// runs: a start while it, or any process it started, writes must know that it does.
class FlashRun : public ShownToolRun {
public:
    using ShownToolRun::ShownToolRun;
    bool ToolStarting(const ToolStart& start) override {
        if (SetFlashProcess(start.processId, start.startTime, start.jobName)) return true;
        WriteRunLog(L"The flash tool's process could not be put into the update record (" + TakeFailedCallText() +
                    L"): it is not run");
        return false;
    }
};

BarPhase PhaseOf(Stage stage) {
    if (stage == Stage::kKeySaved) return BarPhase::kFlash;
    if (stage == Stage::kImageWritten) return BarPhase::kInjection;
    return BarPhase::kPreparation;
}
}  // namespace

FlashJob FlashJobFor(UpdateRun& run, const CStringTable& strings) {
    FlashJob job;
    job.stage = run.stage;
    job.start = run.start;
    job.installedVersion = run.installed.version;
    job.toolFolder = run.settings.toolFolder;
    job.keyFileName = run.settings.keyFileName;
    job.targetVersion = run.offer.target;
    job.targetDate = run.targetDate;
    job.release = run.offer;
    if (run.downloadFolder && ReadFolderIdentity(run.downloadFolder.Get(), job.downloadFolderIdentity))
        job.downloadFolder = run.settings.localDir;
    job.record = run.record;
    job.recorded = LoadRecordedBiosInfo();
    job.recordedKey = RecordedBiosInfoKey();
    job.windows64 = run.settings.windows64;
    job.options = run.settings.options;
    if (!strings.Lookup(L"encryption_suspended", job.encryptionSuspended))
        job.encryptionSuspended = L"Drive encryption suspended until the restart.";
    job.verifiedImage = std::move(run.verifiedImage);
    return job;
}

CFlashSequence::CFlashSequence(FlashJob job, FlashSink& sink) : m_job(std::move(job)), m_sink(sink), m_stage(m_job.stage) {}

SequenceEnd CFlashSequence::Run() {
    constexpr SequenceEnd kEnded = SequenceEnd::kNothingMore;
    if (m_stage == Stage::kUpdateFound) {
        if (!BackupProductKey()) return kEnded;
        Reach(Stage::kKeySaved);
    }
    if (m_stage == Stage::kKeySaved) {
        // The encryption is suspended last, right before the flash: a failure before it leaves the
        // drive protected.
        if (!CheckPowerAgain() || !RecordFlash() || !SuspendDriveEncryption() || !FlashFirmware()) return kEnded;
        if (!SetUpdatePhase(UpdatePhase::kWritten))
            WriteRunLog(L"The update record could not be marked written (" + TakeFailedCallText() +
                        L"); the firmware's date tells the next start");
        Reach(Stage::kImageWritten);
        // The firmware is written and the way back to the key recorded: from here a logoff or the
        // restart may come.
        m_sink.ToolsDone();
        return SequenceEnd::kAskRestart;
    }
    if (m_stage == Stage::kImageWritten) {
        Report(0);
        if (!InjectProductKey()) return kEnded;
        // The key is back in the firmware that runs, which is still the old one.
        if (m_job.start == StartKind::kNotApplied) {
            Fail(Outcome::kUpgradeNotApplied);
            return kEnded;
        }
        if (!ConfirmNewFirmware()) return kEnded;
        Report(100);
        m_sink.ToolsDone();
        ::Sleep(kFinishPauseMs);
        m_sink.Completed();
    }
    return kEnded;
}

bool CFlashSequence::Fail(Outcome outcome, long long toolExitCode) {
    m_job.verifiedImage.Reset();
    m_sink.Failed(outcome, toolExitCode, std::wstring());
    return false;
}

bool CFlashSequence::FailAfterTool(Outcome outcome, unsigned long exitCode) {
    m_job.verifiedImage.Reset();
    m_sink.Failed(outcome, static_cast<long long>(exitCode), m_output.LastLine());
    return false;
}

void CFlashSequence::Reach(Stage stage) {
    m_stage = stage;
    m_sink.StageReached(stage);
}

void CFlashSequence::Report(int report) const { m_sink.ReportProgress(report, PhaseOf(m_stage)); }

bool CFlashSequence::BackupProductKey() {
    const std::wstring keyFile = ToolPath(m_job.toolFolder, m_job.keyFileName.c_str());
    BYTE table[kKeyBufferBytes] = {};
    const KeyTableRead read = ReadOemKeyTable(m_job.toolFolder, table);
    if (read.run.timedOut) return Fail(Outcome::kObtainKeyError, read.run.exitCode);
    const size_t count = read.count;
    const bool retry = m_job.start == StartKind::kRetry;
    // Only a key file that the machine's record binds is this tablet's: one left by another
    // tablet, or put there by anyone, is never taken.
    const bool bound = count == 0 && retry && SavedKeyBound(m_job.record, m_job.toolFolder);
    // The tool's output holds the key itself: the log gets only what became of it.
    switch (ChooseKeySource(count != 0, bound, retry)) {
    case KeySource::kStop:
        WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): no product key read, and none saved for this "
                    L"tablet");
        return Fail(Outcome::kBiosNoKey);
    case KeySource::kSaved:
        // An update cut short may have erased the firmware's key: the one saved before it stays
        // and goes back after the flash. Nothing is ever written over it with nothing.
        m_keyFile = m_job.record.keyFile;
        m_keyDigest = m_job.record.keyDigest;
        WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): no product key read; the key saved in " +
                    m_keyFile + L" before the interrupted update is kept");
        m_sink.ReportProgress(100, BarPhase::kPreparation);
        return true;
    case KeySource::kWithout:
        // Left half-written, the firmware is worse off than without its key.
        WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): no product key read, and the key saved before "
                    L"the interrupted update is missing or not the one saved: the firmware is written whole without "
                    L"it");
        m_sink.ReportProgress(100, BarPhase::kPreparation);
        return true;
    case KeySource::kFirmware:
        break;
    }
    const std::wstring keyEnd(reinterpret_cast<const char*>(table) + count - 5, reinterpret_cast<const char*>(table) + count);
    const bool written = WriteKeyFile(keyFile, table, count);
    std::string bytes(reinterpret_cast<const char*>(table), count);
    m_keyDigest = KeyDigest(bytes);
    ::SecureZeroMemory(&bytes[0], bytes.size());
    ::SecureZeroMemory(table, sizeof(table));
    if (!written || m_keyDigest.empty()) {
        WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): product key ending in " + keyEnd +
                    L" read, but the key file could not be written");
        return Fail(Outcome::kObtainKeyError);
    }
    m_keyFile = m_job.keyFileName;
    WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): product key ending in " + keyEnd + L" saved in " +
                m_job.keyFileName);
    // The key is safe: the preparation is done and the flash comes next.
    m_sink.ReportProgress(100, BarPhase::kPreparation);
    return true;
}

bool CFlashSequence::CheckPowerAgain() {
    // The offer may have waited for hours, and the charger been pulled meanwhile.
    const Outcome power = PowerCheckFailure();
    if (power == Outcome::kNone) return true;
    WriteRunLog(L"The battery no longer allows the flash: nothing is written");
    return Fail(power);
}

bool CFlashSequence::RecordFlash() {
    UpdateRecord record;
    record.phase = UpdatePhase::kFlashing;
    record.targetVersion = m_job.targetVersion;
    record.targetDate = m_job.targetDate;
    record.fromVersion = m_job.installedVersion;
    record.imageUrl = m_job.release.url;
    record.imageMd5 = m_job.release.md5;
    record.imageSha256 = m_job.release.sha256;
    record.description = m_job.release.description;
    record.keyFile = m_keyFile;
    record.keyDigest = m_keyDigest;
    if (!ReadMachineGuid(record.machineId)) record.machineId.clear();
    record.downloadFolder = m_job.downloadFolder;
    record.downloadFolderVolume = m_job.downloadFolderIdentity.volumeSerial;
    record.downloadFolderId = m_job.downloadFolderIdentity.fileId;
    record.flashTime = CurrentFileTime();
    // Gone with the next boot: what tells a restart from none, whatever the clock does. Without it
    // a start in this boot would take the firmware written but not yet started for one that did
    // not take, so nothing is flashed; a retry's record stays as it was, for the next start.
    record.bootMark = WriteBootMark();
    if (record.bootMark == 0) {
        WriteRunLog(L"The boot could not be marked (" + TakeFailedCallText() + L"): nothing is flashed");
        return Fail(Outcome::kUpgradeError);
    }
    // Whatever cuts the flash short, the next start must find the way back to the key.
    if (!WriteUpdateRecord(record)) {
        WriteRunLog(L"The update record could not be written (" + TakeFailedCallText() + L"): nothing is flashed");
        // Part of a record would read as a flash under way; a retry's own stays.
        if (m_job.start != StartKind::kRetry) ClearUpdateRecord();
        return Fail(Outcome::kUpgradeError);
    }
    // The run-once entry waits for an administrator's logon; the task starts the key's return at boot.
    if (SaveContinuationStarts(RunOptionsArguments(m_job.options)))
        WriteRunLog(std::wstring(L"Start-up task \"") + kStartupTaskName + L"\" registered: " + kStartupTaskArguments +
                    L" at the next boot, as SYSTEM");
    else
        WriteRunLog(L"The start-up task could not be registered (" + TakeFailedCallText() +
                    L"): the key goes back when an administrator logs on");
    WriteRunLog(L"Update record written: " + m_job.targetVersion + L" (" +
                (m_job.targetDate.empty() ? std::wstring(L"release date unknown") : m_job.targetDate) + L"), " +
                (m_keyFile.empty() ? std::wstring(L"no key saved") : L"key in " + m_keyFile));
    return true;
}

bool CFlashSequence::SuspendDriveEncryption() {
    switch (SuspendSystemDriveProtection()) {
    case DriveProtection::kNone:
        WriteRunLog(L"The system drive is not protected by BitLocker or device encryption");
        return true;
    case DriveProtection::kSuspended:
        WriteRunLog(L"The system drive's encryption is suspended for one restart");
        // Shown in the output box with the tools' lines.
        m_sink.ShowOutput(m_job.encryptionSuspended + L"\r\n");
        return true;
    case DriveProtection::kSuspendedUntilResumed:
        // Windows without a restart count would leave the drive unprotected for good.
        WriteRunLog(SetEncryptionResume()
                        ? L"The system drive's encryption is suspended until the key is back after the restart"
                        : L"The system drive's encryption is suspended, but its resumption could not be recorded (" +
                              TakeFailedCallText() + L"): resume it in BitLocker's settings after the restart");
        m_sink.ShowOutput(m_job.encryptionSuspended + L"\r\n");
        return true;
    case DriveProtection::kNotSuspended:
        break;
    }
    WriteRunLog(L"The system drive is protected and its encryption could not be suspended: nothing is written");
    // Nothing was written: the record of this attempt goes (an earlier flash cut short keeps its own).
    if (m_job.start != StartKind::kRetry) {
        ClearUpdateRecord();
        ClearContinuationStarts();
    }
    return Fail(Outcome::kEncryptionSuspendError);
}

bool CFlashSequence::FlashFirmware() {
    // Whatever happens, the image is let go once the tool has ended.
    const UniqueHandle image = std::move(m_job.verifiedImage);
    // Only the image that was verified, and that nobody could change since, is ever written.
    std::wstring imagePath;
    if (!image || !PathOfOpenFile(image.Get(), imagePath)) return Fail(Outcome::kUpgradeError);

    // Quoted, so that a download folder with blanks reaches the tool as one argument.
    const std::wstring commandLine = L"fptw -f \"" + imagePath + L"\"";
    // Until the tool prints a percentage, the page shows that it is alive.
    m_sink.ReportProgress(kNotMeasured, BarPhase::kFlash);
    FlashRun run(m_output, m_sink, ShownToolRun::Kind::kFlash);
    FlashVerdict verdict(L"FPT Operation Passed");
    m_output.Judge(verdict);
    const ToolRunResult result =
        RunToolWithin(ToolPath(m_job.toolFolder, L"fptw.exe"), commandLine, m_job.toolFolder, run, kNoTimeLimit);
    const bool ran = result.started;
    run.Finish();
    WriteToolRunLog(commandLine, ran ? m_output.ToolText() : L"(the tool could not be started)", m_output.LeftOutChars());
    if (ran) WriteRunLog(L"The flash tool ended with exit code " + std::to_wstring(result.exitCode));
    if (!ran) {
        // Nothing was started, so nothing was written: the firmware and its key are as they were,
        // unless an earlier flash was cut short, whose record stays.
        if (m_job.start != StartKind::kRetry) {
            ClearUpdateRecord();
            ClearContinuationStarts();
        }
        return Fail(Outcome::kUpgradeError);
    }
    // The marker alone is not believed: a tool that reports an error after it, or does not end
    // with 0, may have left the image half-written, and the record stays for the retry.
    if (!verdict.Written(result.Ended(), result.exitCode)) {
        if (verdict.MarkerSeen())
            WriteRunLog(verdict.ErrorAfterMarker() ? L"The flash tool reported an error after its success line"
                                                   : L"The flash tool printed its success line but did not end with 0");
        PauseUnlessStopping(kFailedToolPauseMs);
        return FailAfterTool(Outcome::kUpgradeError, result.exitCode);
    }

    // The end of the flash's range: the rest is the injection after the restart.
    m_sink.ReportProgress(100, BarPhase::kFlash);
    if (!m_job.targetDate.empty()) SaveRecordedBiosInfo(m_job.recordedKey, m_job.targetDate, m_job.targetVersion);
    return true;
}

bool CFlashSequence::InjectProductKey() {
    const UpdateRecord& record = m_job.record;
    // Only the key file the record binds, unchanged since the backup, goes to the tool.
    std::string key;
    const bool bound = ReadBoundKey(record, m_job.toolFolder, key);
    if (PlanKeyReturn(!record.keyDigest.empty(), bound) == KeyReturn::kLost)
        return GiveUpKey(record.keyDigest.empty() ? L"the flash went ahead without a saved key"
                                                  : L"the saved key file is missing or not the one saved");
    // Tries cut short by a crash or the power count too: none is made past the limit.
    if (InjectionGivenUp(record.injectAttempts)) return GiveUpKey(L"every injection allowed was tried");
    const int attempt = record.injectAttempts + 1;
    // Counted before the tool runs: a crash or a cut during it counts as well.
    if (!CountInjection(attempt))
        WriteRunLog(L"The injection could not be counted in the update record (" + TakeFailedCallText() + L")");
    WriteRunLog(L"Injection " + std::to_wstring(attempt) + L" of at most " + std::to_wstring(kInjectionAttemptLimit));

    const wchar_t* tool = m_job.windows64 ? L"AFUWINx64" : L"afuwin";
    const std::wstring commandLine = std::wstring(tool) + L"  /a" + record.keyFile;
    ShownToolRun run(m_output, m_sink, ShownToolRun::Kind::kInjection);
    m_output.Watch(L"Error");
    m_output.Watch(L"error");
    const ToolRunResult ran = RunToolWithin(ToolPath(m_job.toolFolder, (std::wstring(tool) + L".exe").c_str()),
                                            commandLine, m_job.toolFolder, run, kInjectionLimitMs);
    run.Finish();
    WriteToolRunLog(commandLine, ran.started ? m_output.ToolText() : L"(the tool could not be started)",
                    m_output.LeftOutChars());
    if (ran.started)
        WriteRunLog(ran.timedOut ? L"The injection did not end in time and was ended"
                                 : L"The injection ended with exit code " + std::to_wstring(ran.exitCode));
    // Only a clean run whose key can be read back counts: a tool may print nothing useful, or
    // crash, and the key must not be thought back when it is not.
    const bool clean = ran.started && !ran.timedOut && ran.exitCode == 0 && !m_output.ToolTextContains(L"Error") &&
                       !m_output.ToolTextContains(L"error");
    const bool back = clean && KeyReadBack(key);
    ::SecureZeroMemory(&key[0], key.size());
    if (back) {
        FinishKeyReturn();
        return true;
    }
    const long long toolExitCode = ran.started ? static_cast<long long>(ran.exitCode) : -1;
    if (InjectionGivenUp(attempt)) return GiveUpKey(L"every injection failed", toolExitCode);
    return ran.started && !ran.timedOut ? FailAfterTool(Outcome::kInjectKeyError, ran.exitCode)
                                        : Fail(Outcome::kInjectKeyError, toolExitCode);
}

void CFlashSequence::ResumeDriveEncryption() {
    if (!m_job.record.encryptionResume) return;
    WriteRunLog(ResumeSystemDriveProtection()
                    ? L"The system drive's encryption is resumed"
                    : L"The system drive's encryption could not be resumed: resume it in BitLocker's settings");
}

bool CFlashSequence::GiveUpKey(const wchar_t* why, long long toolExitCode) {
    // The saved file (if any) stays for the service centre; without the record it is never injected.
    WriteRunLog(std::wstring(L"The product key cannot be put back: ") + why +
                L"; the update record and the run-once entry are cleared");
    ResumeDriveEncryption();
    ClearUpdateRecord();
    ClearContinuationStarts();
    return Fail(Outcome::kKeyLost, toolExitCode);
}

bool CFlashSequence::KeyReadBack(const std::string& savedKey) {
    BYTE table[kKeyBufferBytes] = {};
    const size_t count = ReadOemKeyTable(m_job.toolFolder, table).count;
    const bool same = SameProductKey(table, count, reinterpret_cast<const BYTE*>(savedKey.data()), savedKey.size());
    ::SecureZeroMemory(table, sizeof(table));
    WriteRunLog(same ? L"The product key read back from the firmware is the saved one"
                     : L"The firmware does not hold the saved product key after the injection");
    return same;
}

void CFlashSequence::FinishKeyReturn() {
    // Before the mark: a record marked key restored is let go without anything more.
    ResumeDriveEncryption();
    // Marked first: a cut between here and the clean-up leaves a record that asks for nothing more.
    if (!SetUpdatePhase(UpdatePhase::kKeyRestored))
        WriteRunLog(L"The update record could not be marked key restored (" + TakeFailedCallText() + L")");
    if (!WipeKeyFile(ToolPath(m_job.toolFolder, m_job.record.keyFile.c_str())))
        WriteRunLog(L"The saved key file could not be removed");
    ClearUpdateRecord();
    ClearContinuationStarts();
}

bool CFlashSequence::ConfirmNewFirmware() {
    RecordedBiosInfo recorded = m_job.recorded;
    // The machine's record knows the date the new firmware reports, whoever logged on.
    if (!m_job.targetDate.empty()) recorded = {m_job.targetDate, m_job.targetVersion};
    std::wstring installed;
    const bool read = ReadBiosReleaseDate(installed);
    const FirmwareProof proof = ProveNewFirmware(read, installed, recorded.date, recorded.version, m_job.targetVersion);
    WriteRunLog(L"Installed firmware after the restart: " + (read ? installed : std::wstring(L"(date unreadable)")) +
                L"; the flash recorded " +
                (proof == FirmwareProof::kNotRecorded ? std::wstring(L"no date for this version")
                                                      : recorded.date + L" for " + recorded.version));
    if (proof != FirmwareProof::kNotRunning) return true;
    return Fail(Outcome::kUpgradeNotApplied);
}
