#include "flashing/UpdatePage.h"

#include <commctrl.h>

#include "app/BiosSheet.h"
#include "app/ExitCodes.h"
#include "app/Messages.h"
#include "app/RunLog.h"
#include "app/RunEnd.h"
#include "app/RunState.h"
#include "flashing/Continuation.h"
#include "flashing/FlashProgress.h"
#include "platform/SystemFacts.h"
#include "platform/Worker.h"
#include "resources/resource.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_STEP_DONE, 0, 0, AsHandler(&CWizardPage::OnStepDone)},
    {WM_FLASH_PROGRESS, 0, 0, AsHandler(&CUpdatePage::OnFlashProgress)},
    {WM_TOOL_OUTPUT, 0, 0, AsHandler(&CUpdatePage::OnToolOutput)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

// The pause before the finish page, so the full bar is seen.
constexpr DWORD kFinishPauseMs = 1000;

UINT UpdateThreadProc(void* param) {
    auto* page = static_cast<CUpdatePage*>(param);
    page->RunUpdate();
    g_pBiosSheet->EndUpdateGuard();
    return 0;
}

// The failure text of the run the page makes: the flash in a normal run, the injection after it.
const wchar_t* FailureTextFor(int stage) {
    return stage == Stage::kImageWritten ? L"inject_key_error" : L"upgrade_error";
}
}  // namespace

CUpdatePage::CUpdatePage() : CWizardPage(IDD_UPDATE) {}

const MessageMap* CUpdatePage::GetMessageMap() const { return &kMap; }

void CUpdatePage::DoDataExchange() {
    BindControl(IDC_UPDATE_PROGRESS, m_progress);
    BindControl(IDC_TOOL_OUTPUT, m_output);
    // The default limit (about 32 K characters) would make the box refuse new lines silently.
    if (HWND box = m_output.GetSafeHwnd()) ::SendMessageW(box, EM_SETLIMITTEXT, 0, 0);
}

BOOL CUpdatePage::OnSetActive() {
    CBiosSheet& sheet = *g_pBiosSheet;
    SetWizardButtons(0);
    if (HWND cancel = ::GetDlgItem(sheet.GetSafeHwnd(), IDCANCEL)) ::EnableWindow(cancel, FALSE);
    SetTextFromTable(IDC_UPGRADING, L"upgrading");
    InitProgressBar(IDC_UPDATE_PROGRESS, true);
    SetTitleFromTable(L"upgrade");
    sheet.BeginUpdateGuard();
    if (!AfxBeginThread(&UpdateThreadProc, this)) {
        // Nothing was started: the run ends instead of waiting on a page without buttons.
        sheet.EndUpdateGuard();
        EndRun(FailureTextFor(sheet.m_stage), Stage::kFailed);
    }
    return CWizardPage::OnSetActive();
}

BOOL CUpdatePage::OnQueryCancel() { return g_pBiosSheet->UpdateRunning() ? FALSE : TRUE; }

void CUpdatePage::RunUpdate() {
    CBiosSheet& sheet = *g_pBiosSheet;
    if (sheet.m_stage == Stage::kUpdateFound) {
        if (!BackupProductKey()) {
            sheet.m_verifiedImage.Reset();
            return;
        }
        sheet.m_stage = Stage::kKeySaved;
    }
    ReportProgress(33);
    if (sheet.m_stage == Stage::kKeySaved) {
        if (!SuspendDriveEncryption()) {
            sheet.m_verifiedImage.Reset();
            return;
        }
        if (!FlashFirmware()) return;
        sheet.m_stage = Stage::kImageWritten;
        const CQuorvelApp* app = CQuorvelApp::Instance();
        SaveContinuation(sheet.m_keyPath, sheet.m_serBiosVersion,
                         RunOptionsArguments(app != nullptr ? app->m_options : RunOptions()));
        // The firmware is written and the way back to the key recorded: from here a logoff or the
        // restart below may come.
        sheet.EndToolsGuard();
        PromptRestart();
        return;
    }
    if (sheet.m_stage == Stage::kImageWritten) {
        ReportProgress(66);
        if (!InjectProductKey() || !ConfirmNewFirmware()) return;
        ReportProgress(100);
        sheet.EndToolsGuard();
        ::Sleep(kFinishPauseMs);
        PostFromWorker(GetSafeHwnd(), WM_STEP_DONE, Step::kNextPage, 0);
    }
}

void CUpdatePage::PromptRestart() {
    const CBiosSheet& sheet = *g_pBiosSheet;
    bool restart = sheet.m_quietRestart;
    if (!sheet.m_quiet) {
        std::wstring question;
        sheet.LookupString(L"query_system_reboot", question);
        restart = AskRestart(sheet.GetSafeHwnd(), question);
    }
    if (!restart) {
        const int code = sheet.m_quiet ? ExitCode::kRestartPending : 0;
        WriteRunLog(L"Firmware written; the restart is left for later; exit code " + std::to_wstring(code));
        // Declined: the continuation stays for the next start or logon.
        SystemFacts::EndProcess(code);
        return;
    }
    // A refused request leaves the wizard here; the next start continues from the record.
    const bool requested = RestartSystem();
    WriteRunLog(requested ? L"Firmware written; restart requested" : L"Firmware written; the restart request was refused");
    // Unattended, nobody would close the wizard: the run ends with what became of the request.
    if (!sheet.m_quiet) return;
    const int code = requested ? ExitCode::kRestartRequested : ExitCode::kRestartPending;
    WriteRunLog(L"Exit code " + std::to_wstring(code));
    SystemFacts::EndProcess(code);
}

bool CUpdatePage::Fail(const wchar_t* textName) {
    EndRun(textName, Stage::kFailed);
    return false;
}

void CUpdatePage::ReportProgress(int report, int stage) const {
    PostFromWorker(GetSafeHwnd(), WM_FLASH_PROGRESS, static_cast<WPARAM>(report), stage);
}

LRESULT CUpdatePage::OnFlashProgress(WPARAM wParam, LPARAM lParam) {
    const int stage = lParam != 0 ? static_cast<int>(lParam) : g_pBiosSheet->m_stage;
    m_progress.SetPos(FlashBarPosition(stage, static_cast<int>(wParam)));
    return 0;
}

void CUpdatePage::ResetToolOutput() { m_lines.Reset(); }

bool CUpdatePage::TakeOutputLine(const char* chunk, size_t& position) { return m_lines.TakeOutputLine(chunk, position); }

void CUpdatePage::ProcessOutputChunk(const char* chunk) {
    const HWND page = GetSafeHwnd();
    m_lines.ProcessOutputChunk(chunk, [page](const std::wstring& lines) {
        // Sent: the text lives only until the user-interface thread has shown it.
        SendFromWorker(page, WM_TOOL_OUTPUT, 0, reinterpret_cast<LPARAM>(lines.c_str()));
    });
}

LRESULT CUpdatePage::OnToolOutput(WPARAM, LPARAM lParam) {
    const HWND box = m_output.GetSafeHwnd();
    const auto* text = reinterpret_cast<const wchar_t*>(lParam);
    if (box != nullptr && text != nullptr) AppendToOutputBox(box, text, m_outputLines);
    return 0;
}
