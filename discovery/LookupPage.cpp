/*
 * Runs the update lookup on a worker thread while the page shows a progress bar. Activation
 * removes the buttons and starts RunLookup, which checks power and network, fetches the manifest
 * and has the installed firmware judged against it, then hands over through ShowOffer or EndRun.
 * The worker reports progress by posted messages, and the handlers here move the bar and redraw
 * the banner. Worker and window code share the run's state through the global sheet. Stop requests
 * are checked between steps, so a closing wizard can end the run early.
 */
#include "discovery/LookupPage.h"

#include "app/BiosSheet.h"
#include "app/DownloadFolder.h"
#include "app/Messages.h"
#include "app/RunEnd.h"
#include "app/RunLog.h"
#include "app/RunState.h"
#include "discovery/Manifest.h"
#include "discovery/ManifestSignature.h"
#include "discovery/PowerCheck.h"
#include "discovery/VersionDecision.h"
#include "platform/Holders.h"
#include "platform/SystemFacts.h"
#include "platform/Worker.h"
#include "resources/resource.h"
#include "retrieval/Progress.h"
#include "retrieval/Transfer.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_TRANSFER_PROGRESS, 0, 0, AsHandler(&CLookupPage::OnTransferProgress)},
    {WM_BANNER_REFRESHED, 0, 0, AsHandler(&CLookupPage::OnBannerRefreshed)},
    {WM_STEP_DONE, 0, 0, AsHandler(&CWizardPage::OnStepDone)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

UINT LookupThreadProc(void* param) {
    static_cast<CLookupPage*>(param)->RunLookup();
    return 0;
}

// A pause of the run that ends early when the wizard is closing.
void PauseUnlessStopping(DWORD milliseconds) {
    // Sleeps in slices of 20 ms, so 200 ms takes ten rounds and a stop request is noticed after
    // about one slice.
    for (DWORD waited = 0; waited < milliseconds && !WorkerStopRequested(); waited += 20) ::Sleep(20);
}

void EndWithManifestFailure() { EndRun(L"manifest_download_error", Stage::kFailed, L"no_internet"); }

void ShowOffer() {
    // Stored before the message is posted, so whoever handles it already finds the new stage.
    g_pBiosSheet->m_stage = Stage::kUpdateFound;
    PostFromWorker(g_pBiosSheet->GetSafeHwnd(), WM_STEP_DONE, Step::kOffer, 0);
}
}  // namespace

CLookupPage::CLookupPage() : CWizardPage(IDD_LOOKUP) {}

const MessageMap* CLookupPage::GetMessageMap() const { return &kMap; }

void CLookupPage::DoDataExchange() { BindControl(IDC_LOOKUP_PROGRESS, m_progress); }

BOOL CLookupPage::OnSetActive() {
    SetWizardButtons(0);
    InitProgressBar(IDC_LOOKUP_PROGRESS, true);
    SetTextFromTable(IDC_LOOKUPING, L"lookuping");
    SetTitleFromTable(L"lookup");
    // Without its worker the page would wait forever with no button to leave it.
    if (!AfxBeginThread(&LookupThreadProc, this)) EndRun(L"no_internet", Stage::kFailed);
    return CWizardPage::OnSetActive();
}

int CLookupPage::RunLookup() {
    CBiosSheet& sheet = *g_pBiosSheet;
    const std::wstring manifestUrl = sheet.m_xmlUrl;
    const std::wstring manifestPath = sheet.m_localDir + L"\\update.xml";
    const HWND page = GetSafeHwnd();

    // The manifest's XML document needs COM on this thread. Declared ahead of the manifest, the
    // apartment is destroyed after it, so the document is released while COM is still up.
    ComApartment com;
    if (FAILED(com.Result())) return 0;
    PauseUnlessStopping(200);
    if (WorkerStopRequested()) return 0;
    RefreshBannerPicture();
    if (WorkerStopRequested()) return 0;
    PostFromWorker(page, WM_TRANSFER_PROGRESS, 33, 0);

    if (const wchar_t* power = PowerCheckFailure()) {
        EndRun(power, Stage::kFailed);
        return 0;
    }
    if (!SystemFacts::IsNetworkAlive()) {
        EndRun(L"no_internet", Stage::kFailed);
        return 0;
    }
    // Without a readable manifest nothing is known about updates: that is a failure, never
    // "your firmware is the latest". A build with a public key takes only a manifest signed with
    // it; one that is not is treated as one that could not be had.
    const std::wstring publicKey = ManifestPublicKey();
    const std::wstring signaturePath = manifestPath + kManifestSignatureSuffix;
    CManifest manifest;
    // The order matters, as each step needs the files of the one before: folder, manifest,
    // signature, then loading. The first failure skips the rest, and without a public key no
    // signature is fetched.
    if (!PrepareDownloadFolder(sheet.m_localDir) || !DownloadManifest(manifestUrl, manifestPath) ||
        (!publicKey.empty() && !DownloadManifest(manifestUrl + kManifestSignatureSuffix, signaturePath)) ||
        !(publicKey.empty() ? manifest.Load(manifestPath)
                            : manifest.LoadSigned(manifestPath, signaturePath, publicKey))) {
        WriteRunLog(L"Manifest " + manifestUrl + L": not obtained");
        // While the wizard is closing, the failure is only logged and not reported as the run's
        // result.
        if (!WorkerStopRequested()) EndWithManifestFailure();
        return 0;
    }
    WriteRunLog(L"Manifest " + manifestUrl + L": loaded");
    if (WorkerStopRequested()) return 0;

    // The callback fills the bar and holds it for 200 ms before the outcome takes effect. It
    // captures the window handle by value.
    const LookupOutcome outcome = IdentifyAndDecide(*this, manifest, [page] {
        PostFromWorker(page, WM_TRANSFER_PROGRESS, 100, 0);
        PauseUnlessStopping(200);
    });
    // Offer fields are logged only for the two outcomes that come with a target version; the
    // others end in "; no offer".
    WriteRunLog(L"Installed firmware: " +
                (sheet.m_installedBiosDate.empty() ? std::wstring(L"(no release date)") : sheet.m_installedBiosDate) +
                L", version " + (m_currentVersion.empty() ? std::wstring(L"(not in the manifest)") : m_currentVersion) +
                (outcome == LookupOutcome::UpdateAvailable || outcome == LookupOutcome::UpToDate
                     ? L"; offer " + m_destVersion + L" from " + sheet.m_romUrl +
                           L", MD5 " + sheet.m_romMd5 + (outcome == LookupOutcome::UpToDate ? L": up to date" : L"")
                     : std::wstring(L"; no offer")));
    switch (outcome) {
    case LookupOutcome::NoInstalledDate:
        EndRun(L"no_current_bios_version", Stage::kFailed);
        return 0;
    case LookupOutcome::UpdateAvailable:
        ShowOffer();
        return 1;
    // A firmware the manifest does not know, or has no path for, ends like one that is up to date,
    // with no reason text. Only a missing release date counts as a failure here.
    case LookupOutcome::NotIdentified:
    case LookupOutcome::NoUpgradePath:
    case LookupOutcome::UpToDate:
        break;
    }
    EndRun(nullptr, Stage::kUpToDate);
    return 0;
}

bool CLookupPage::DownloadManifest(const std::wstring& url, const std::wstring& path) {
    // The size limit of 1 MiB holds for the signature file too, since it is fetched through this
    // method as well.
    return FetchToFile(url, path, GetSafeHwnd(), kMaxManifestBytes, g_pBiosSheet->m_transferSilenceLimitMs);
}

LRESULT CLookupPage::OnTransferProgress(WPARAM wParam, LPARAM lParam) {
    // An empty result leaves the bar where it is.
    const std::optional<int> position = LookupBarPosition(wParam, lParam);
    if (position) m_progress.SetPos(*position);
    return 0;
}

LRESULT CLookupPage::OnBannerRefreshed(WPARAM, LPARAM) {
    // The picture is chosen before the window is invalidated, so the repaint that follows draws
    // the new one.
    g_pBiosSheet->ChooseBannerPicture();
    ::InvalidateRect(GetSafeHwnd(), nullptr, TRUE);
    return 1;
}
