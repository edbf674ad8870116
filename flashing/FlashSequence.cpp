#include "flashing/FlashSequence.h"

#include <string>
#include <utility>

#include "app/ExitCodes.h"
#include "app/RunLog.h"
#include "discovery/VersionDecision.h"
#include "flashing/Continuation.h"
#include "flashing/DisplayedRun.h"
#include "flashing/FirmwareProof.h"
#include "flashing/KeySteps.h"
#include "flashing/ProductKey.h"
#include "flashing/ToolRun.h"
#include "platform/DriveEncryption.h"
#include "platform/SystemFacts.h"
#include "strings/StringTable.h"

namespace {
// The pause before the finish page, so the full bar is seen.
constexpr DWORD kFinishPauseMs = 1000;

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

BarPhase PhaseOf(Stage stage) {
    if (stage == Stage::kKeySaved) return BarPhase::kFlash;
    if (stage == Stage::kImageWritten) return BarPhase::kInjection;
    return BarPhase::kPreparation;
}
}  // namespace

FlashJob FlashJobFor(UpdateRun& run, const CStringTable& strings) {
    FlashJob job;
    job.stage = run.stage;
    job.toolFolder = run.settings.toolFolder;
    job.keyFileName = run.settings.keyFileName;
    job.keyPath = run.keyPath;
    job.targetVersion = run.offer.target;
    job.targetDate = run.targetDate;
    job.windows64 = run.settings.windows64;
    job.options = run.settings.options;
    strings.Lookup(L"query_system_reboot", job.restartQuestion);
    if (!strings.Lookup(L"encryption_suspended", job.encryptionSuspended))
        job.encryptionSuspended = L"Drive encryption suspended until the restart.";
    job.verifiedImage = std::move(run.verifiedImage);
    return job;
}

CFlashSequence::CFlashSequence(FlashJob job, FlashSink& sink) : m_job(std::move(job)), m_sink(sink), m_stage(m_job.stage) {}

void CFlashSequence::Run() {
    if (m_stage == Stage::kUpdateFound) {
        if (!BackupProductKey()) return;
        Reach(Stage::kKeySaved);
    }
    Report(33);
    if (m_stage == Stage::kKeySaved) {
        if (!SuspendDriveEncryption() || !FlashFirmware()) return;
        SaveContinuation(m_job.keyPath, m_job.targetVersion, RunOptionsArguments(m_job.options));
        Reach(Stage::kImageWritten);
        // The firmware is written and the way back to the key recorded: from here a logoff or the
        // restart below may come.
        m_sink.ToolsDone();
        PromptRestart();
        return;
    }
    if (m_stage == Stage::kImageWritten) {
        Report(66);
        if (!InjectProductKey() || !ConfirmNewFirmware()) return;
        Report(100);
        m_sink.ToolsDone();
        ::Sleep(kFinishPauseMs);
        m_sink.Completed();
    }
}

bool CFlashSequence::Fail(Outcome outcome) {
    m_job.verifiedImage.Reset();
    m_sink.Failed(outcome);
    return false;
}

void CFlashSequence::Reach(Stage stage) {
    m_stage = stage;
    m_sink.StageReached(stage);
}

void CFlashSequence::Report(int report) const { m_sink.ReportProgress(report, PhaseOf(m_stage)); }

bool CFlashSequence::BackupProductKey() {
    BYTE table[kKeyBufferBytes] = {};
    const size_t count = ReadOemKeyTable(m_job.toolFolder, table);
    // The tool's output holds the key itself: the log gets only what became of it.
    if (count == 0) {
        WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): no product key read");
        return Fail(Outcome::kBiosNoKey);
    }
    const std::wstring keyEnd(reinterpret_cast<const char*>(table) + count - 5, reinterpret_cast<const char*>(table) + count);
    const bool written = WriteKeyFile(ToolPath(m_job.toolFolder, m_job.keyFileName.c_str()), table, count);
    ::SecureZeroMemory(table, sizeof(table));
    if (!written) {
        WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): product key ending in " + keyEnd +
                    L" read, but the key file could not be written");
        return Fail(Outcome::kObtainKeyError);
    }
    WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): product key ending in " + keyEnd + L" saved in " +
                m_job.keyFileName);
    // Shown in the flash's third: the key is safe and the flash comes next.
    m_sink.ReportProgress(30, BarPhase::kFlash);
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
    case DriveProtection::kNotSuspended:
        break;
    }
    WriteRunLog(L"The system drive is protected and its encryption could not be suspended: nothing is written");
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
    DisplayedRun run(m_output, m_sink, DisplayedRun::Kind::kFlash);
    m_output.Watch(L"FPT Operation Passed");
    const bool ran = RunTool(ToolPath(m_job.toolFolder, L"fptw.exe"), commandLine, m_job.toolFolder, run);
    WriteToolRunLog(commandLine, ran ? m_output.ToolText() : L"(the tool could not be started)", m_output.LeftOutChars());
    if (!ran) return Fail(Outcome::kUpgradeError);
    if (!m_output.ToolTextContains(L"FPT Operation Passed")) return Fail(Outcome::kUpgradeError);

    // Shown in the flash's own third: the last third is the injection after the restart.
    m_sink.ReportProgress(100, BarPhase::kFlash);
    if (!m_job.targetDate.empty()) SaveRecordedBiosInfo(m_job.targetDate, m_job.targetVersion);
    return true;
}

void CFlashSequence::PromptRestart() {
    const RunOptions& options = m_job.options;
    const bool restart = options.quiet ? options.restart : m_sink.AskRestart(m_job.restartQuestion);
    if (!restart) {
        const int code = options.quiet ? ExitCode::kRestartPending : 0;
        WriteRunLog(L"Firmware written; the restart is left for later; exit code " + std::to_wstring(code));
        // Declined: the continuation stays for the next start or logon.
        SystemFacts::EndProcess(code);
        return;
    }
    // A refused request leaves the wizard here; the next start continues from the record.
    const bool requested = RestartSystem();
    WriteRunLog(requested ? L"Firmware written; restart requested" : L"Firmware written; the restart request was refused");
    // Unattended, nobody would close the wizard: the run ends with what became of the request.
    if (!options.quiet) return;
    const int code = requested ? ExitCode::kRestartRequested : ExitCode::kRestartPending;
    WriteRunLog(L"Exit code " + std::to_wstring(code));
    SystemFacts::EndProcess(code);
}

bool CFlashSequence::InjectProductKey() {
    // The continuation names the file, and the user's own profile can steer it: only a file that
    // holds a product key of the backup's making goes to the tool.
    std::string key;
    const bool checked = ReadCheckedKeyFile(ToolPath(m_job.toolFolder, m_job.keyPath.c_str()), key);
    ::SecureZeroMemory(&key[0], key.size());
    if (!checked) return Fail(Outcome::kInjectKeyError);

    const wchar_t* tool = m_job.windows64 ? L"AFUWINx64" : L"afuwin";
    const std::wstring commandLine = std::wstring(tool) + L"  /a" + m_job.keyPath;
    DisplayedRun run(m_output, m_sink, DisplayedRun::Kind::kInjection);
    m_output.Watch(L"Error");
    m_output.Watch(L"error");
    const bool ran = RunTool(ToolPath(m_job.toolFolder, (std::wstring(tool) + L".exe").c_str()), commandLine,
                             m_job.toolFolder, run);
    WriteToolRunLog(commandLine, ran ? m_output.ToolText() : L"(the tool could not be started)", m_output.LeftOutChars());
    if (!ran) return Fail(Outcome::kInjectKeyError);
    if (m_output.ToolTextContains(L"Error") || m_output.ToolTextContains(L"error")) return Fail(Outcome::kInjectKeyError);
    ClearContinuation();
    return true;
}

bool CFlashSequence::ConfirmNewFirmware() {
    const RecordedBiosInfo recorded = LoadRecordedBiosInfo();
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
