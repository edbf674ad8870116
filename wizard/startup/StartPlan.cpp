#include "wizard/startup/StartPlan.h"

#include "domain/files/ProgramFolder.h"
#include "domain/files/RunLog.h"
#include "domain/records/Continuation.h"
#include "domain/records/ResumeArgument.h"
#include "domain/records/RunMode.h"
#include "domain/records/SavedKey.h"
#include "domain/records/StartFacts.h"
#include "wizard/sheet/ExitCodes.h"
#include "wizard/startup/ProfileMigration.h"

namespace {
// The boot-time continuation's result, when this start is the logon it was left for.
bool ShowResultLeft(StartPlan& plan, bool recordFound, int resumeArg, const RunOptions& options, const LogonFacts& logon) {
    if (plan.start != StartKind::kNormal || recordFound || resumeArg == 0 || options.quiet || logon.resultForLogon == 0 ||
        logon.lastRun.runId != logon.resultForLogon || !RunOfResultName(logon.lastRun.result, plan.stage, plan.outcome))
        return false;
    plan.pages = StartPages::kResult;
    plan.targetVersion = logon.lastRun.targetVersion;
    plan.resultExitCode = logon.lastRun.exitCode;
    plan.notes.assign(1, L"The continuation at boot left its result (" + logon.lastRun.result + L"): it is shown, nothing else is done");
    return true;
}
}  // namespace

StartPlan PlanStart(StartKind start, bool recordFound, const UpdateRecord& record, int resumeArg,
                    const RunOptions& options, const LogonFacts& logon) {
    StartPlan plan;
    plan.start = start;
    plan.resumeArg = resumeArg;
    if (recordFound) plan.record = record;
    if (recordFound && !record.phaseUnderstood)
        plan.notes.push_back(L"The update record's phase cannot be read: it is taken for a flash that did not complete");
    // The key went back; only the clean-up was cut short.
    if (recordFound && record.phase == UpdatePhase::kKeyRestored) {
        plan.letRecordGo = true;
        plan.record = UpdateRecord();
    }
    const auto takeRelease = [&plan, &record] {
        plan.targetVersion = record.targetVersion;
        plan.targetDate = record.targetDate;
    };
    switch (start) {
    case StartKind::kForeignRecord:
        // Copied with another tablet's disk: its key file is that tablet's and its flash was not ours.
        plan.notes.push_back(L"The update record names another machine (" + record.machineId + L"): it is let go");
        plan.letRecordGo = true;
        plan.record = UpdateRecord();
        plan.start = StartKind::kNormal;
        [[fallthrough]];
    case StartKind::kNormal:
        // With no update under way there is no key of this tablet's to put back: a continuation
        // argument (a run-once entry left over, or typed) starts a normal run.
        if (resumeArg != 0) plan.notes.push_back(L"No update is under way: the continuation argument is not taken");
        plan.resumeArg = 0;
        break;
    case StartKind::kRetry:
        plan.resumeArg = 0;
        takeRelease();
        break;
    case StartKind::kFlashRunning:
        plan.pages = StartPages::kNone;
        break;
    case StartKind::kContinuation:
    case StartKind::kNotApplied:
    case StartKind::kRestartPending:
        if (plan.resumeArg == 0) plan.resumeArg = kResumeFromRecord;
        if (IsPlainFileName(record.keyFile)) plan.keyFile = record.keyFile;
        plan.installedVersion = record.fromVersion;
        takeRelease();
        plan.stage = Stage::kImageWritten;
        // The restart has not happened yet: the application asks for it; there is no wizard.
        plan.continuationRun = start != StartKind::kRestartPending;
        plan.pages = plan.continuationRun ? StartPages::kContinuation : StartPages::kNone;
        break;
    }
    // Shown once at most, and never instead of an update under way or after a later run.
    plan.letResultGo = logon.resultForLogon != 0;
    if (!ShowResultLeft(plan, recordFound, resumeArg, options, logon))
        // Nobody sees an unattended continuation's pages: the user who started the update is told at logon.
        plan.leaveResultForLogon = plan.continuationRun && options.quiet && logon.attendedEntry;
    return plan;
}

StartPlan PrepareStart(const StartRequest& request, const std::wstring& toolFolder) {
    // The machine's record comes first, whoever started the program and however.
    std::wstring programPath;
    if (FullProgramPath(programPath) && MoveProfileRecord(programPath, toolFolder))
        WriteRunLog(L"The update record of an earlier version was moved from the user's profile");
    UpdateRecord record;
    const bool recordFound = ReadUpdateRecord(record);
    if (recordFound && BindLegacyKeyFile(record, toolFolder))
        WriteRunLog(L"The key file " + record.keyFile + L" named by an earlier version's record is bound to it");
    LogonFacts logon;
    std::wstring entry;
    logon.attendedEntry = ReadRunOnceEntry(entry) && !RunOptionsFrom(entry.c_str()).quiet;
    logon.resultForLogon = ReadResultForLogon();
    if (logon.resultForLogon != 0 && !ReadLastRunResult(logon.lastRun)) logon.lastRun = LastRunResult();
    const StartPlan plan = PlanStart(DecideStart(GatherStartFacts(recordFound, record)), recordFound, record,
                                     request.resumeArg, request.options, logon);
    for (const std::wstring& note : plan.notes) WriteRunLog(note);
    if (plan.letResultGo) ClearResultForLogon();
    // A run-once entry that outlived its start would show the result again.
    if (plan.pages == StartPages::kResult) ClearRunOnceEntry();
    if (plan.letRecordGo) {
        ClearUpdateRecord();
        ClearContinuationStarts();
    }
    return plan;
}
