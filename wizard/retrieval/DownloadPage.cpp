/*
 * Downloads the firmware image on a worker thread and hands it, verified, to the run. Activating
 * the page either steps on at once, when the run already holds a verified image, or copies what
 * the worker needs into a job. The worker prepares the folder, fetches the file and checks it,
 * then posts a single result, while transfer progress arrives as separate messages. The result's
 * handles move into the run, which keeps them beyond this page.
 */
#include "wizard/retrieval/DownloadPage.h"

#include <memory>

#include "domain/files/DownloadFolder.h"
#include "domain/files/RunLog.h"
#include "domain/retrieval/ImageVerification.h"
#include "domain/retrieval/Transfer.h"
#include "platform/Worker.h"
#include "resources/resource.h"
#include "wizard/retrieval/Progress.h"
#include "wizard/sheet/Messages.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_STEP_DONE, 0, 0, AsHandler(&CWizardPage::OnStepDone)},
    {WM_TRANSFER_PROGRESS, 0, 0, AsHandler(&CDownloadPage::OnTransferProgress)},
    {WM_WORKER_RESULT, 0, 0, AsHandler(&CDownloadPage::OnDownloadResult)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

// Holds copies of the run's values, so the worker never reads the run while the window thread may
// change it.
struct DownloadJob {
    std::wstring url;
    std::wstring localDir;
    FolderIdentity ownFolder;  // the download folder this run made ready before, if any
    std::wstring path;
    std::wstring md5;
    std::wstring sha256;
    DWORD silenceLimitMs = 0;
};

struct DownloadResult : WorkerResult {
    Outcome failure = Outcome::kNone;
    UniqueHandle preparedFolder;  // the download folder made ready, whatever came after
    UniqueHandle verifiedImage;
};

// Each step runs only if the one before succeeded. A folder or transfer failure counts as a
// download error, and only a file that arrived but did not verify as a checksum error.
std::unique_ptr<DownloadResult> RunDownload(const DownloadJob& job, HWND page) {
    auto result = std::make_unique<DownloadResult>();
    if (!PrepareDownloadFolder(job.localDir, job.ownFolder, result->preparedFolder)) {
        WriteRunLog(L"The download folder " + job.localDir + L" could not be made ready: " + TakeFailedCallText());
        result->failure = Outcome::kBiosDownloadError;
        return result;
    }
    PostedTransferProgress progress(page);
    if (!FetchToFile(job.url, job.path, &progress, kMaxImageSize, job.silenceLimitMs))
        result->failure = Outcome::kBiosDownloadError;
    else if (!VerifyImageFileAt(job.path, job.md5, job.sha256, &result->verifiedImage))
        result->failure = Outcome::kBiosChecksumError;
    // A stopped transfer also looks like a failed one, so this returns before the log could record
    // it as a download error.
    if (WorkerStopRequested()) return result;
    LARGE_INTEGER size = {};
    // Only a verified image has a handle to ask; after a failure the log line names the outcome
    // instead of a size.
    if (result->failure == Outcome::kNone) ::GetFileSizeEx(result->verifiedImage.Get(), &size);
    WriteRunLog(L"Image " + job.url + L": " +
                (result->failure == Outcome::kNone
                     ? std::to_wstring(size.QuadPart) + L" bytes, MD5 " + job.md5 +
                           (job.sha256.empty() ? L"" : L", SHA-256 " + job.sha256) + L" verified"
                     : std::wstring(OutcomeInfo(result->failure).textName)));
    return result;
}

void DownloadWork(DownloadJob& job, const ResultChannel<DownloadResult>& channel) {
    std::unique_ptr<DownloadResult> result = RunDownload(job, channel.Page());
    // Asked again because the stop may come after RunDownload's own check; the result is then
    // dropped instead of posted to a page that no longer wants it.
    if (!WorkerStopRequested()) channel.Post(std::move(result));
}
}  // namespace

CDownloadPage::CDownloadPage(UpdateRun& run, WizardHost& host) : CWizardPage(IDD_DOWNLOAD, run, host) {}

const MessageMap* CDownloadPage::GetMessageMap() const { return &kMap; }

void CDownloadPage::DoDataExchange() { BindControl(IDC_DOWNLOAD_PROGRESS, m_progress); }

BOOL CDownloadPage::OnSetActive() {
    SetWizardButtons(0);
    SetTextFromTable(IDC_DOWNLOADING, L"downloading");
    InitProgressBar(IDC_DOWNLOAD_PROGRESS, false);
    SetTitleFromTable(L"download");
    m_host.KeepAwake(true);
    // A retry's kept image, verified by the lookup, is held already: nothing to fetch.
    if (m_run.verifiedImage) {
        WriteRunLog(L"Image: the one kept since the interrupted flash, nothing downloaded");
        // The bar shows full, and the step's end is posted rather than called, so the wizard moves
        // on only after this activation has returned.
        m_progress.SetPos(100);
        ::PostMessageW(GetSafeHwnd(), WM_STEP_DONE, 0, 0);
        return CWizardPage::OnSetActive();
    }
    DownloadJob job;
    job.url = m_run.offer.url;
    job.localDir = m_run.settings.localDir;
    if (m_run.downloadFolder) (void)ReadFolderIdentity(m_run.downloadFolder.Get(), job.ownFolder);
    job.path = m_run.settings.romPath;
    job.md5 = m_run.offer.md5;
    job.sha256 = m_run.offer.sha256;
    job.silenceLimitMs = m_run.settings.transferSilenceLimitMs;
    // Without its worker the page would wait forever with no button to leave it.
    if (!StartPageWorker(std::move(job), ResultChannel<DownloadResult>(GetSafeHwnd(), WM_WORKER_RESULT), &DownloadWork))
        m_host.EndRun(Outcome::kBiosDownloadError, Stage::kFailed);
    return CWizardPage::OnSetActive();
}

LRESULT CDownloadPage::OnDownloadResult(WPARAM, LPARAM lParam) {
    const std::unique_ptr<DownloadResult> result = TakeResultAs<DownloadResult>(lParam);
    if (result == nullptr) return 0;
    // Kept before the failure is looked at: after a failed transfer the folder still exists, and
    // the next activation reads its identity from this handle.
    if (result->preparedFolder) m_run.downloadFolder = std::move(result->preparedFolder);
    if (result->failure != Outcome::kNone) {
        m_host.EndRun(result->failure, Stage::kFailed);
        return 0;
    }
    // Set before the step ends, so the image is in the run when the wizard moves on. Coming back
    // to this page then takes the short way in OnSetActive.
    m_run.verifiedImage = std::move(result->verifiedImage);
    OnStepDone(0, 0);
    return 0;
}

LRESULT CDownloadPage::OnTransferProgress(WPARAM wParam, LPARAM lParam) {
    const std::optional<int> position = DownloadBarPosition(wParam, lParam);
    // The optional is tested, not the number: 0 is a position to show, while no value leaves the
    // bar where it is.
    if (position) m_progress.SetPos(*position);
    return 0;
}
