#include "wizard/startup/BiosUpgradeApp.h"

#include <commctrl.h>
#include <objbase.h>

#include "domain/files/LogCopy.h"
#include "domain/files/ProgramFolder.h"
#include "domain/files/PinnedFiles.h"
#include "domain/files/ProgramFolderTrust.h"
#include "domain/files/RunLog.h"
#include "domain/records/Continuation.h"
#include "domain/records/ResumeArgument.h"
#include "domain/records/UpdateRecord.h"
#include "domain/reports/RunReports.h"
#include "platform/AdminOnlySecurity.h"
#include "platform/Holders.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/sheet/ExitCodes.h"
#include "wizard/startup/InstanceMarker.h"
#include "wizard/startup/RunningWizard.h"
#include "wizard/startup/StartMessages.h"

namespace {
CBiosUpgradeApp* g_biosUpgradeApp = nullptr;

// Shown when the program cannot work at all; in both languages, since the texts are missing.
std::wstring CannotStartText(const CBiosSheet& sheet) {
    std::wstring text;
    if (!sheet.XmlParserAvailable()) {
        text = L"The XML parser (MSXML 6) is not available on this computer, so the settings file cannot be read. "
               L"The BIOS upgrade wizard will close.\n\n"
               L"此计算机上没有 XML 解析器（MSXML 6），无法读取设置文件。BIOS 升级向导将关闭。";
    } else {
        const std::wstring file = ProgramFolder() + L"\\" + sheet.StringTableFile();
        text = L"The settings file \"" + file + L"\" is missing or damaged. "
               L"The BIOS upgrade wizard cannot run without it and will close.\n\n"
               L"设置文件“" + file + L"”丢失或已损坏。缺少此文件，BIOS 升级向导无法运行，将关闭。";
    }
    return text;
}

// The program's folder is where everything of it is found; without it nothing is safe to read.
std::wstring NoProgramFolderText() {
    const std::wstring text =
        L"The folder of this program could not be determined (its path may be too long), so its settings and "
        L"tools cannot be found safely. Copy the BIOS upgrade wizard to a shorter folder and start it again. "
        L"It will close now without changing anything.\n\n"
        L"无法确定本程序所在的文件夹（路径可能过长），因此无法安全地找到其设置和工具。"
        L"请将 BIOS 升级向导复制到路径较短的文件夹后重新启动。向导将关闭，不做任何更改。";
    return text;
}

// A setting the program must not use: named, with its value, in both languages.
std::wstring UnusableSettingText(const CBiosSheet& sheet) {
    const std::wstring file = ProgramFolder() + L"\\" + sheet.StringTableFile();
    std::wstring value;
    sheet.LookupString(sheet.UnusableSetting(), value);
    const std::wstring text =
        L"The setting \"" + sheet.UnusableSetting() + L"\" in the settings file \"" + file + L"\" is \"" + value +
        L"\". It must name a folder of this program's own for the downloaded files, such as "
        L"C:\\ProgramData\\MorvaneBiosUpgrade, because that folder is deleted when the wizard ends. "
        L"The BIOS upgrade wizard will close without changing anything.\n\n"
        L"设置文件“" + file + L"”中的设置“" + sheet.UnusableSetting() + L"”为“" + value +
        L"”。它必须指定本程序专用的下载文件夹（例如 C:\\ProgramData\\MorvaneBiosUpgrade），因为向导结束时会删除该文件夹。"
        L"BIOS 升级向导将关闭，不做任何更改。";
    return text;
}

// What a start that cannot run says: a box for the user, or in an unattended run only the log and
// the exit code, since nobody is there to close a box.
void EndStart(CBiosUpgradeApp& app, const std::wstring& text, int exitCode) {
    WriteRunLog(L"The wizard cannot start (exit code " + std::to_wstring(exitCode) + L"): " + text);
    app.m_exitCode = exitCode;
    if (!app.m_options.quiet) ::MessageBoxW(nullptr, text.c_str(), kBothLanguagesCaption, MB_OK | MB_ICONERROR);
}

// A second start with a user: the box in the string table's language, then the running wizard
// in front. The table is read only from a folder nobody else can change, as the first start
// reads it; otherwise the box speaks both languages.
void TellAlreadyRunning(DWORD runningCopy) {
    const LCID userLcid = ::GetUserDefaultLCID();
    MessageTexts texts;
    {
        ComApartment com;
        CStringTable table;
        std::wstring programPath;
        if (SUCCEEDED(com.Result()) && FullProgramPath(programPath) && FirstPartOthersCanChange(programPath).empty())
            table.Load(ProgramFolder() + L"\\" + StringTableFileFor(userLcid));
        texts = AlreadyRunningTexts(table, userLcid);
    }
    ::MessageBoxW(nullptr, texts.text.c_str(), texts.caption.c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    if (HWND wizard = FindRunningWizard(runningCopy)) BringWizardToFront(wizard);
}

// The same boot as the flash: the firmware is written but the tablet has not restarted. Nothing is
// injected or cleared; the restart is asked for again (unattended: made with /restart).
void AskForThePendingRestart(CBiosUpgradeApp& app, const CBiosSheet& sheet) {
    const UpdateRun& run = sheet.Run();
    bool restart = app.m_options.restart;
    if (!app.m_options.quiet) {
        std::wstring question;
        std::wstring title;
        sheet.LookupString(L"query_system_reboot", question);
        sheet.LookupString(L"title", title);
        restart = ::MessageBoxW(nullptr, question.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) ==
                  IDYES;
    }
    const auto keepResult = [&](bool requested) {
        LastRunResult last = LastRunOf(run);
        last.result = requested ? L"restart_requested" : L"restart_pending";
        last.exitCode = requested ? ExitCode::kRestartRequested : ExitCode::kRestartPending;
        WriteLastRunResult(last);
        return KeepRunReport(run.settings.reportUrl, last);
    };
    // The restart may end this process at any moment once asked for: the result and its report
    // are kept first, and put right when the request is refused.
    bool reportKept = restart && keepResult(true);
    const bool requested = restart && RestartSystem();
    const int code = requested ? ExitCode::kRestartRequested : ExitCode::kRestartPending;
    WriteRunLog(L"The firmware was written but the tablet has not restarted since: " +
                std::wstring(requested ? L"restart requested" : L"the restart is left for later") + L"; exit code " +
                std::to_wstring(code));
    if (!requested) reportKept = keepResult(false);
    if (reportKept) SendKeptReports(run.settings.reportUrl);
    app.m_exitCode = code;
}

// A flash tool that an earlier run started still writes (that run was ended while it did): nothing
// is started beside it. Unattended, 1618 tells a deployment tool to try again later.
void TellFlashRunning(CBiosUpgradeApp& app, const CBiosSheet& sheet) {
    const UpdateRun& run = sheet.Run();
    WriteRunLog(L"The flash tool started earlier (process id " + std::to_wstring(run.record.flashProcessId) +
                (run.record.flashJob.empty() ? std::wstring() : L", job " + run.record.flashJob) +
                L") or a process it started still runs: nothing is started; exit code " +
                std::to_wstring(ExitCode::kAlreadyRunning));
    app.m_exitCode = ExitCode::kAlreadyRunning;
    if (app.m_options.quiet) return;
    std::wstring text;
    std::wstring title;
    if (!sheet.LookupString(L"flash_in_progress", text))
        text = L"A BIOS update started earlier is still writing the BIOS. Do not switch off or restart the tablet. "
               L"Start this tool again once it has finished.\n\n"
               L"之前启动的 BIOS 更新仍在写入 BIOS。请勿关机或重新启动平板电脑。请在其完成后再次启动本工具。";
    if (!sheet.LookupString(L"title", title)) title = kBothLanguagesCaption;
    ::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

const wchar_t* StartKindText(StartKind start) {
    switch (start) {
    case StartKind::kNormal: return L"";
    case StartKind::kFlashRunning: return L", a flash tool started earlier still runs";
    case StartKind::kForeignRecord: return L", the update record was another machine's";
    case StartKind::kRetry: return L", the last update did not complete: offered again";
    case StartKind::kContinuation: return L", the update record asks for the key's return";
    case StartKind::kNotApplied: return L", the old firmware still runs after a restart: the key goes back";
    case StartKind::kRestartPending: return L", the firmware is written and the restart is pending";
    }
    return L"";
}

std::wstring RunModeText(const CBiosUpgradeApp& app, const CBiosSheet& sheet) {
    const int resumeArg = sheet.Plan().resumeArg;
    std::wstring text = resumeArg == 0 ? L"normal run" : L"continuation run (" + std::to_wstring(resumeArg) + L")";
    if (app.m_options.quiet)
        text += std::wstring(app.m_options.hidden ? L", unattended without a window" : L", unattended, pages shown") +
                (app.m_options.restart ? L", restart" : L", no restart");
    text += StartKindText(sheet.Run().start);
    if (sheet.Run().resultOnly) text += L", the result of the continuation at boot is shown";
    text += L", string table " + sheet.StringTableFile() + L", user locale " + std::to_wstring(sheet.Run().settings.userLcid);
    return text;
}
}  // namespace

CBiosUpgradeApp::CBiosUpgradeApp() { g_biosUpgradeApp = this; }

CBiosUpgradeApp::~CBiosUpgradeApp() {
    if (g_biosUpgradeApp == this) g_biosUpgradeApp = nullptr;
}

CBiosUpgradeApp* CBiosUpgradeApp::Instance() { return g_biosUpgradeApp; }

bool CBiosUpgradeApp::InitInstance() {
    const std::wstring commandLine = m_commandLine.empty() ? std::wstring(::GetCommandLineW()) : m_commandLine;
    m_options = RunOptionsFrom(commandLine.c_str());
    m_exitCode = 0;
    // The deployment's own log file gets the run from its first line.
    std::wstring logCopyRefused;
    if (!m_options.logPath.empty() && !SetRunLogCopy(m_options.logPath, logCopyRefused))
        logCopyRefused = L"The log is not written to " + m_options.logPath + L" as well: " + logCopyRefused;
    // A switch the program does not know, or /?, ends the start before anything is looked at,
    // fetched or started. Unattended there is no box: nobody would close it.
    const CommandLineEnd end = CommandLineEndFor(m_options);
    if (end.ends) {
        const bool unknown = !m_options.unknownSwitch.empty();
        if (unknown)
            WriteRunLog(L"The command line has \"" + m_options.unknownSwitch +
                        L"\", which is not a switch of this program: exit code " + std::to_wstring(end.exitCode));
        if (end.showUsage)
            ::MessageBoxW(nullptr, UsageText(m_options.unknownSwitch).c_str(), kBothLanguagesCaption,
                          MB_OK | (unknown ? MB_ICONWARNING : MB_ICONINFORMATION));
        m_exitCode = end.exitCode;
        return false;
    }
    const InstanceMarker marker;
    if (!marker.Held()) {
        WriteRunLog(L"A second start ended: the wizard is already running" +
                    (marker.RunningCopy() != 0 ? L" (process id " + std::to_wstring(marker.RunningCopy()) + L")" : std::wstring()));
        m_exitCode = ExitCode::kAlreadyRunning;
        if (!m_options.quiet) TellAlreadyRunning(marker.RunningCopy());
        return false;
    }

    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    CWinApp::InitInstance();

    // The string table, the manifest and the drive encryption question all need it on this thread.
    const ComApartment com;
    if (com.Result() != S_OK) {
        WriteRunLog(L"The run ended: COM could not be started");
        m_exitCode = ExitCode::kOtherEnd;
        return false;
    }
    SetRegistryKey(L"BiosUpgrade");
    const StartRequest request{m_options, ResumeArgumentFrom(commandLine.c_str())};
    WriteRunLog(L"BIOS upgrade wizard " + ProgramVersion() + L" started: " + commandLine);
    if (!logCopyRefused.empty()) WriteRunLog(logCopyRefused);

    // Before a setting is read or a tool is looked at: everything of the program's folder must be
    // beyond the reach of the machine's other users.
    std::wstring programPath;
    const std::wstring untrusted = FullProgramPath(programPath) ? FirstPartOthersCanChange(programPath) : L"";
    if (!untrusted.empty()) {
        EndStart(*this, UntrustedFolderText(untrusted), ExitCode::kUntrustedFolder);
        return false;
    }

    {
        CBiosSheet sheet(request);
        if (!sheet.ProgramFolderKnown()) {
            EndStart(*this, NoProgramFolderText(), ExitCode::kNoProgramFolder);
        } else if (!sheet.ChangedFile().empty()) {
            EndStart(*this, ChangedFileText(sheet.ChangedFile()), ExitCode::kChangedFile);
        } else if (!sheet.IsStringTableLoaded()) {
            EndStart(*this, CannotStartText(sheet),
                     sheet.XmlParserAvailable() ? ExitCode::kNoSettings : ExitCode::kNoXmlParser);
        } else if (!sheet.UnusableSetting().empty()) {
            EndStart(*this, UnusableSettingText(sheet), ExitCode::kUnusableSetting);
        } else if (sheet.Run().start == StartKind::kFlashRunning) {
            WriteRunLog(L"Run mode: " + RunModeText(*this, sheet));
            TellFlashRunning(*this, sheet);
        } else if (sheet.Run().start == StartKind::kRestartPending) {
            WriteRunLog(L"Run mode: " + RunModeText(*this, sheet));
            AskForThePendingRestart(*this, sheet);
        } else {
            WriteRunLog(L"Run mode: " + RunModeText(*this, sheet));
            // A restart that the system makes while the wizard is open (an update of Windows, say)
            // starts it again; a crash, a hang or an installer does not, and nothing is recovered.
            // An unattended run comes back unattended.
            const std::wstring options = RunOptionsArguments(m_options);
            ::RegisterApplicationRestart(options.empty() ? nullptr : options.c_str() + 1,
                                         RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_PATCH);
            sheet.MarkAsTheRunningWizard();
            sheet.DoModal();
            const UpdateRun& run = sheet.Run();
            m_exitCode = RunExitCode(run);
            WriteRunLog(L"The wizard closed at stage " + std::wstring(StageName(run.stage)) + L", exit code " +
                        std::to_wstring(m_exitCode) + L" (" + ExitKindName(ExitKindOf(m_exitCode)) + L")");

        }
        m_mainWnd = nullptr;
    }
    return false;
}
