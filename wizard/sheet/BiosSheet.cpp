#include "wizard/sheet/BiosSheet.h"

#include <commctrl.h>

#include "domain/discovery/VersionDecision.h"
#include "domain/files/DownloadFolder.h"
#include "domain/files/PinnedFiles.h"
#include "domain/files/ProgramFolder.h"
#include "domain/files/RunLog.h"
#include "domain/records/Continuation.h"
#include "domain/records/RecordedFirmware.h"
#include "domain/records/ResumeArgument.h"
#include "domain/records/RunMode.h"
#include "domain/records/SavedKey.h"
#include "domain/records/StartFacts.h"
#include "domain/records/UpdateRecord.h"
#include "domain/reports/RunReports.h"
#include "platform/DeviceContext.h"
#include "platform/Worker.h"
#include "resources/resource.h"
#include "wizard/retrieval/BannerRefresh.h"
#include "wizard/sheet/ExitCodes.h"
#include "wizard/sheet/Messages.h"
#include "wizard/startup/ProfileMigration.h"
#include "wizard/startup/BiosUpgradeApp.h"
#include "wizard/startup/RunningWizard.h"

namespace {
// 125 %: above it the banner frame has room for twice the small picture's pixels.
constexpr int kLargestDpiForSmallBanner = 120;

// Empties the picture, then decodes the file, unless the release pinned other bytes for it (the
// first such file is kept in `changedFile`).
bool LoadPinnedPicture(const std::wstring& path, CPicture& picture, std::wstring& changedFile) {
    picture.Destroy();
    FileBytes bytes;
    if (path.empty() || !ReadWholeFile(path, kMaxPictureBytes, bytes)) return false;
    // The bytes that are checked are the bytes that are decoded.
    if (CheckPinnedBytes(path, bytes.data.get(), bytes.size) == PinnedCheck::kDiffers) {
        if (changedFile.empty()) changedFile = path;
        return false;
    }
    return picture.Decode(bytes);
}

const MessageMapEntry kSheetMessages[] = {
    {WM_STEP_DONE, 0, 0, AsHandler(&CBiosSheet::OnStepDone)},
    {WM_APPLY_PAGE_TITLE, 0, 0, AsHandler(&CBiosSheet::OnApplyPageTitle)},
    {WM_CLOSE, 0, 0, AsHandler(&CBiosSheet::OnClose)},
    {WM_SYSCOMMAND, 0, 0, AsHandler(&CBiosSheet::OnSysCommand)},
    {WM_QUERYENDSESSION, 0, 0, AsHandler(&CBiosSheet::OnQueryEndSession)},
};
const MessageMap kSheetMap = {nullptr, kSheetMessages, sizeof(kSheetMessages) / sizeof(kSheetMessages[0])};

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);

LRESULT CALLBACK KeepHidden(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
    if (message == WM_WINDOWPOSCHANGING) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
    if (message == WM_NCDESTROY) ::RemoveWindowSubclass(hwnd, &KeepHidden, id);
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

// Whether Windows itself is 64-bit, which picks the firmware update tool. A 64-bit program only
// runs there; a 32-bit one asks whether it runs under WoW64.
bool WindowsIs64Bit() {
#if defined(_WIN64)
    return true;
#else
    HMODULE kernel = ::GetModuleHandleW(L"kernel32");
    if (kernel == nullptr) return false;
    auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64 != nullptr && isWow64(::GetCurrentProcess(), &wow64) && wow64;
#endif
}
}  // namespace

CBiosSheet::CBiosSheet(const StartRequest& request)
    : CPropertySheet(L"", nullptr, 0),
      m_welcomePage(m_run, *this),
      m_lookupPage(m_run, *this),
      m_newPage(m_run, *this),
      m_downloadPage(m_run, *this),
      m_updatePage(m_run, *this),
      m_finishPage(m_run, *this) {
    ReopenWorkers();
    // Settings, tools and the key file are all found relative to the program's own folder; run
    // from whatever folder the caller had, they would be anyone's.
    if (!SetProgramFolderCurrent()) {
        m_programFolderKnown = false;
        return;
    }
    RunSettings& settings = m_run.settings;
    // A release checks every file it pinned before it reads one: a changed tool ends the start too.
    m_changedFile = FirstChangedPinnedFile(ProgramFolder());
    if (!m_changedFile.empty()) return;
    settings.userLcid = ::GetUserDefaultLCID();
    settings.chineseUser = settings.userLcid == kChineseLcid;
    LoadStringTable(StringTableFileFor(settings.userLcid));
    LookupString(L"xml_url", settings.xmlUrl);
    LookupString(L"local_dir", settings.localDir);
    LookupString(L"report_url", settings.reportUrl);
    settings.romPath = settings.localDir + L"\\" + kImageFileName;
    m_run.keyPath = settings.keyFileName;
    settings.windows64 = WindowsIs64Bit();
    settings.toolFolder = ProgramFolder();
    settings.programFolder = ProgramFolder();
    ChooseBannerPicture();
    std::wstring title;
    if (LookupString(L"title", title)) SetCaption(title);
    SetIcon(IDI_APPLICATION_ICON);

    m_psh.dwFlags &= ~static_cast<DWORD>(PSH_HASHELP);
    for (CPropertyPage* page : {static_cast<CPropertyPage*>(&m_welcomePage), static_cast<CPropertyPage*>(&m_lookupPage),
                                static_cast<CPropertyPage*>(&m_newPage), static_cast<CPropertyPage*>(&m_downloadPage),
                                static_cast<CPropertyPage*>(&m_updatePage), static_cast<CPropertyPage*>(&m_finishPage)})
        page->m_psp.dwFlags &= ~static_cast<DWORD>(PSP_HASHELP);

    // The table and the picture were checked again in the very bytes read: one swapped since the
    // first check ends the start as well.
    if (m_strings.ChangedFromRelease()) m_changedFile = ProgramFolder() + L"\\" + m_stringTableFile;
    if (!m_changedFile.empty()) return;
    // Without its texts and settings the program cannot run; the application tells the user
    // and ends. The continuation record is left as it is for the next start.
    if (!m_strings.IsLoaded()) return;
    // The download folder is written and in the end deleted whole, as administrator: a setting
    // that names anything but a folder of its own stops the program before it touches a file. So
    // does one on a way that others could change: a folder on it swapped for a link would lead
    // the transfers elsewhere.
    if (!IsSafeDownloadFolder(settings.localDir, CurrentProtectedFolders())) {
        m_unusableSetting = L"local_dir";
        return;
    }
    const std::wstring movable = FirstAncestorOthersCanMove(settings.localDir);
    if (!movable.empty()) {
        WriteRunLog(L"The download folder's way passes " + movable +
                    L", which others than the system and administrators could rename or replace");
        m_unusableSetting = L"local_dir";
        return;
    }

    settings.options = request.options;
    // Unattended with /quiet the run has no window at all: under SYSTEM there is no desktop for one.
    SetHidden(request.options.hidden);
    m_plan = PrepareStart(request, settings.toolFolder);
    m_run.start = m_plan.start;
    m_run.record = m_plan.record;
    m_run.stage = m_plan.stage;
    m_run.continuationRun = m_plan.continuationRun;
    m_run.resultOnly = m_plan.pages == StartPages::kResult;
    m_run.outcome = m_plan.outcome;
    m_run.resultExitCode = m_plan.resultExitCode;
    m_run.offer.target = m_plan.targetVersion;
    m_run.targetDate = m_plan.targetDate;
    m_run.installed.version = m_plan.installedVersion;
    if (!m_plan.keyFile.empty()) m_run.keyPath = m_plan.keyFile;
    m_run.runId = CurrentFileTime();
    ReadBiosReleaseDate(m_run.firmwareDateAtStart);
    m_run.installedAtStart = InstalledVersionAtStart(m_run.firmwareDateAtStart, m_run.record, LoadRecordedBiosInfo());
    if (m_plan.pages == StartPages::kNone) return;
    SetWizardMode();
    if (m_plan.pages == StartPages::kWizard) {
        AddPage(&m_welcomePage);
        AddPage(&m_lookupPage);
        AddPage(&m_newPage);
        AddPage(&m_downloadPage);
    }
    if (m_plan.pages != StartPages::kResult) AddPage(&m_updatePage);
    AddPage(&m_finishPage);
}

CBiosSheet::~CBiosSheet() {
    // Normally done while the window closes; here for a sheet that never ran.
    StopWorkersAndWait();
    KeepAwake(false);
    if (m_reportDue) SendKeptReports(m_run.settings.reportUrl);
}

void CBiosSheet::KeepAwake(bool awake) {
    if (awake == m_keptAwake) return;
    // A per-thread request: this thread lives as long as the wizard.
    ::SetThreadExecutionState(awake ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
    m_keptAwake = awake;
}

void CBiosSheet::OnCreated() {
    if (m_markWindow) MarkWizardWindow(GetSafeHwnd());
    // /passive: the pages show, but nothing is there to press. The sheet shows its buttons anew
    // whenever their state changes, so each is kept hidden whoever shows it; the presses the run
    // makes itself need them enabled, not shown.
    if (Passive())
        for (int id : {IDC_WIZARD_BACK, IDC_WIZARD_NEXT, IDC_WIZARD_FINISH, IDCANCEL, IDHELP})
            if (HWND button = ::GetDlgItem(GetSafeHwnd(), id)) {
                ::SetWindowSubclass(button, &KeepHidden, 0, 0);
                ::ShowWindow(button, SW_HIDE);
            }
    ApplyUpdateGuard();
}

bool CBiosSheet::Passive() const { return m_run.settings.options.quiet && !m_run.settings.options.hidden; }

void CBiosSheet::OnDestroying() {
    if (m_markWindow) UnmarkWizardWindow(GetSafeHwnd());
    StopWorkersAndWait();
    // Results that arrived too late to be taken are let go with the pages.
    for (int i = 0; i < GetPageCount(); ++i)
        if (CPropertyPage* page = GetPage(i)) DropQueuedResults(page->GetSafeHwnd(), WM_WORKER_RESULT);
    KeepAwake(false);
    // What a deployment tool reads without the log: every run that showed the wizard, but the
    // logon that only showed what the run before it kept.
    if (!m_run.resultOnly) {
        const LastRunResult last = LastRunOf(m_run);
        WriteLastRunResult(last);
        // Kept now, sent once the window is gone (the sheet's end), so nobody waits on the server.
        (void)KeepRunReport(m_run.settings.reportUrl, last);
        m_reportDue = true;
    }
    if (m_plan.leaveResultForLogon) LeaveResultForLogon(m_run.runId);
}

const MessageMap* CBiosSheet::GetMessageMap() const { return &kSheetMap; }

void CBiosSheet::LoadStringTable(const std::wstring& fileName) {
    m_stringTableFile = fileName;
    m_strings.Load(fileName);
}

bool CBiosSheet::LookupString(const std::wstring& name, std::wstring& out) const { return m_strings.Lookup(name, out); }

bool CBiosSheet::BannerPicturePath(const std::wstring& name, std::wstring& path) const {
    return ::BannerPicturePath(m_strings, m_run.settings.programFolder, name, path);
}

bool CBiosSheet::LoadBannerPicture(const std::wstring& name, CPicture& picture) {
    std::wstring path;
    BannerPicturePath(name, path);
    return LoadPinnedPicture(path, picture, m_changedFile);
}

void CBiosSheet::ChooseBannerPicture() {
    if (LoadBannerPicture(L"internet_image", m_bannerImage)) return;
    // Above 125 % the default picture drawn at twice the size stays sharp where the small one
    // would be blown up; without it the small one does.
    std::wstring sharp;
    if (ScreenDotsPerInch() > kLargestDpiForSmallBanner &&
        DoubleSizeBannerPicturePath(m_strings, m_run.settings.programFolder, L"default_image", sharp) &&
        LoadPinnedPicture(sharp, m_bannerImage, m_changedFile))
        return;
    LoadBannerPicture(L"default_image", m_bannerImage);
}

void CBiosSheet::EndRun(Outcome outcome, Stage stage) {
    KeepAwake(false);
    m_run.outcome = outcome;
    m_run.stage = stage;
    if (const wchar_t* name = OutcomeInfo(outcome).textName)
        WriteRunLog(L"The run ends early: \"" + std::wstring(name) + L"\" (stage " + StageName(stage) + L")");
    PostFromWorker(GetSafeHwnd(), WM_STEP_DONE, static_cast<WPARAM>(Step::kFinish), 0);
}

void CBiosSheet::ShowOffer() { PostFromWorker(GetSafeHwnd(), WM_STEP_DONE, static_cast<WPARAM>(Step::kOffer), 0); }

LRESULT CBiosSheet::OnStepDone(WPARAM wParam, LPARAM) {
    const auto step = static_cast<INT_PTR>(wParam);
    if (step == Step::kFinish) SetActivePage(&m_finishPage);
    else if (step == Step::kOffer) SetActivePage(&m_newPage);
    return 0;
}

void CBiosSheet::ShowPageTitle(const std::wstring& title) {
    m_pageTitle = title;
    if (GetSafeHwnd() != nullptr) {
        ::SetWindowTextW(GetSafeHwnd(), m_pageTitle.c_str());
        ::PostMessageW(GetSafeHwnd(), WM_APPLY_PAGE_TITLE, 0, 0);
    }
}

LRESULT CBiosSheet::OnApplyPageTitle(WPARAM, LPARAM) {
    ::SetWindowTextW(GetSafeHwnd(), m_pageTitle.c_str());
    return 0;
}

void CBiosSheet::BeginUpdateGuard() {
    KeepAwake(true);
    m_updateRunning = true;
    m_toolsRunning = true;
    ApplyUpdateGuard();
}

void CBiosSheet::EndToolsGuard() {
    m_toolsRunning = false;
    KeepAwake(false);
    ApplyUpdateGuard();
}

void CBiosSheet::EndUpdateGuard() {
    m_updateRunning = false;
    EndToolsGuard();
}

void CBiosSheet::CloseWizard() {
    const HWND sheet = GetSafeHwnd();
    if (sheet == nullptr || m_updateRunning) return;
    // The update page disables Cancel while it runs; the press goes through the page's own check.
    if (HWND cancel = ::GetDlgItem(sheet, IDCANCEL)) ::EnableWindow(cancel, TRUE);
    ::PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

void CBiosSheet::ApplyUpdateGuard() {
    HWND sheet = GetSafeHwnd();
    if (sheet == nullptr) return;
    const bool blockShutdown = m_toolsRunning.load();
    if (blockShutdown && !m_shutdownBlocked) {
        std::wstring reason;
        LookupString(L"upgrading", reason);
        m_shutdownBlocked = ::ShutdownBlockReasonCreate(sheet, reason.c_str()) != FALSE;
    } else if (!blockShutdown && m_shutdownBlocked) {
        ::ShutdownBlockReasonDestroy(sheet);
        m_shutdownBlocked = false;
    }
    if (HMENU menu = ::GetSystemMenu(sheet, FALSE))
        ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (m_updateRunning || Passive() ? MF_GRAYED : MF_ENABLED));
}

LRESULT CBiosSheet::OnClose(WPARAM wParam, LPARAM lParam) {
    if (m_updateRunning || Passive()) return 0;
    return ::DefSubclassProc(GetSafeHwnd(), WM_CLOSE, wParam, lParam);
}

LRESULT CBiosSheet::OnSysCommand(WPARAM wParam, LPARAM lParam) {
    if ((m_updateRunning || Passive()) && (wParam & 0xFFF0) == SC_CLOSE) return 0;
    return ::DefSubclassProc(GetSafeHwnd(), WM_SYSCOMMAND, wParam, lParam);
}

LRESULT CBiosSheet::OnQueryEndSession(WPARAM wParam, LPARAM lParam) {
    // A firmware write cut short leaves a tablet that cannot start.
    if (m_toolsRunning) return FALSE;
    return ::DefSubclassProc(GetSafeHwnd(), WM_QUERYENDSESSION, wParam, lParam);
}
