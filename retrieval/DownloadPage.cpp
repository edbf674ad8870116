/*
 * Runs the firmware download as a wizard page. Activating the page resets its controls and starts
 * a worker, which prepares the folder, fetches the image, verifies it and logs the outcome. While
 * the fetch runs, its progress arrives as messages that move the bar on the page. The worker
 * finishes by posting the step to the next page or by ending the run as failed; when a stop is
 * requested it leaves quietly.
 */
#include "retrieval/DownloadPage.h"

#include "app/BiosSheet.h"
#include "app/DownloadFolder.h"
#include "app/Messages.h"
#include "app/RunEnd.h"
#include "app/RunLog.h"
#include "app/RunState.h"
#include "platform/Worker.h"
#include "resources/resource.h"
#include "retrieval/ImageVerification.h"
#include "retrieval/Progress.h"
#include "retrieval/Transfer.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_STEP_DONE, 0, 0, AsHandler(&CWizardPage::OnStepDone)},
    {WM_TRANSFER_PROGRESS, 0, 0, AsHandler(&CDownloadPage::OnTransferProgress)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

UINT DownloadThreadProc(void* param) {
    static_cast<CDownloadPage*>(param)->RunDownload();
    return 0;
}
}  // namespace

CDownloadPage::CDownloadPage() : CWizardPage(IDD_DOWNLOAD) {}

const MessageMap* CDownloadPage::GetMessageMap() const { return &kMap; }

void CDownloadPage::DoDataExchange() { BindControl(IDC_DOWNLOAD_PROGRESS, m_progress); }

BOOL CDownloadPage::OnSetActive() {
    SetWizardButtons(0);
    SetTextFromTable(IDC_DOWNLOADING, L"downloading");
    InitProgressBar(IDC_DOWNLOAD_PROGRESS, false);
    SetTitleFromTable(L"download");
    // Without its worker the page would wait forever with no button to leave it.
    if (!AfxBeginThread(&DownloadThreadProc, this)) EndRun(L"bios_download_error", Stage::kFailed);
    return CWizardPage::OnSetActive();
}

void CDownloadPage::RunDownload() {
    CBiosSheet& sheet = *g_pBiosSheet;
    const std::wstring url = sheet.m_romUrl;
    const std::wstring path = sheet.m_romPath;
    if (!PrepareDownloadFolder(sheet.m_localDir)) {
        // A requested stop is not reported as a failed download.
        if (!WorkerStopRequested()) EndRun(L"bios_download_error", Stage::kFailed);
        return;
    }

    // Serves as both flag and text name: null means success so far. Verification runs only after a
    // complete fetch, so a checksum error always concerns a fully delivered file.
    const wchar_t* failure = nullptr;
    if (!FetchToFile(url, path, GetSafeHwnd(), kMaxImageSize, sheet.m_transferSilenceLimitMs)) failure = L"bios_download_error";
    else if (!VerifyImageFile(&sheet.m_verifiedImage)) failure = L"bios_checksum_error";
    // A stop also makes the fetch return false, so this test must come before the log and EndRun,
    // or closing the wizard would be recorded as a download error.
    if (WorkerStopRequested()) return;
    LARGE_INTEGER size = {};
    // Success means verification left its handle open in the sheet, so the size is that of the
    // very file that was hashed.
    if (failure == nullptr) ::GetFileSizeEx(sheet.m_verifiedImage.Get(), &size);
    WriteRunLog(L"Image " + url + L": " +
                (failure == nullptr ? std::to_wstring(size.QuadPart) + L" bytes, MD5 " + sheet.m_romMd5 +
                                          (sheet.m_romSha256.empty() ? L"" : L", SHA-256 " + sheet.m_romSha256) + L" verified"
                                    : std::wstring(failure)));

    if (failure == nullptr) PostFromWorker(GetSafeHwnd(), WM_STEP_DONE, Step::kNextPage, 0);
    else EndRun(failure, Stage::kFailed);
}

LRESULT CDownloadPage::OnTransferProgress(WPARAM wParam, LPARAM lParam) {
    // wParam carries the bytes received and lParam the expected total. Without a position the bar
    // stays where it is.
    const std::optional<int> position = DownloadBarPosition(wParam, lParam);
    if (position) m_progress.SetPos(*position);
    return 0;
}
