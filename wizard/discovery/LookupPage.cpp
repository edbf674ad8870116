/*
 * Runs the lookup on a worker while the page shows a progress bar. OnSetActive builds the job from
 * the run before the worker starts, and RunLookup then reports by messages to the page's window.
 * The result arrives the same way, and OnLookupResult moves it into the shared m_run before it
 * shows the offer or ends the run. The worker thus gets its own job and never the run itself.
 */
#include "wizard/discovery/LookupPage.h"

#include <memory>

#include "platform/Worker.h"
#include "resources/resource.h"
#include "wizard/discovery/LookupRun.h"
#include "wizard/retrieval/Progress.h"
#include "wizard/sheet/Messages.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_TRANSFER_PROGRESS, 0, 0, AsHandler(&CLookupPage::OnTransferProgress)},
    {WM_BANNER_REFRESHED, 0, 0, AsHandler(&CLookupPage::OnBannerRefreshed)},
    {WM_WORKER_RESULT, 0, 0, AsHandler(&CLookupPage::OnLookupResult)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

void LookupWork(LookupJob& job, const ResultChannel<LookupResult>& channel) {
    // A null result posts nothing, so OnLookupResult does not run for it.
    if (std::unique_ptr<LookupResult> result = RunLookup(job, channel.Page())) channel.Post(std::move(result));
}
}  // namespace

CLookupPage::CLookupPage(UpdateRun& run, WizardHost& host) : CWizardPage(IDD_LOOKUP, run, host) {}

const MessageMap* CLookupPage::GetMessageMap() const { return &kMap; }

void CLookupPage::DoDataExchange() { BindControl(IDC_LOOKUP_PROGRESS, m_progress); }

BOOL CLookupPage::OnSetActive() {
    SetWizardButtons(0);
    InitProgressBar(IDC_LOOKUP_PROGRESS, true);
    SetTextFromTable(IDC_LOOKUPING, L"lookuping");
    SetTitleFromTable(L"lookup");
    // Without its worker the page would wait forever with no button to leave it.
    if (!StartPageWorker(LookupJobFor(m_run, m_host.Strings()), ResultChannel<LookupResult>(GetSafeHwnd(), WM_WORKER_RESULT),
                         &LookupWork))
        m_host.EndRun(Outcome::kNoInternet, Stage::kFailed);
    return CWizardPage::OnSetActive();
}

LRESULT CLookupPage::OnLookupResult(WPARAM, LPARAM lParam) {
    // The page owns the result from here on; whatever is not moved out below is released on
    // return.
    const std::unique_ptr<LookupResult> result = TakeResultAs<LookupResult>(lParam);
    if (result == nullptr) return 0;
    // Handles are taken over only when the result carries them. One that ended early, at the power
    // check for instance, has none, and the run keeps the folder it already held.
    if (result->preparedFolder) m_run.downloadFolder = std::move(result->preparedFolder);
    if (result->keptImage) m_run.verifiedImage = std::move(result->keptImage);
    m_run.installed = result->findings.installed;
    m_run.offer = result->findings.offer;
    m_run.targetDate = result->findings.targetDate;
    // The manifest's map names the firmware the tablet started with better than the start could.
    if (!result->findings.installed.version.empty()) m_run.installedAtStart = result->findings.installed.version;
    // Several findings arrive as kUpToDate, among them a release whose share has not reached this
    // tablet. This flag keeps that case apart; it stays false when no share was judged.
    m_run.outsideRollout = result->stage == Stage::kUpToDate && result->findings.rolloutJudged &&
                           !result->findings.rollout.Offered();
    if (result->stage == Stage::kUpdateFound) {
        m_run.stage = Stage::kUpdateFound;
        m_host.ShowOffer();
    } else {
        // For kUpToDate the outcome is still kNone, so the stage alone tells this ending from a
        // failure.
        m_host.EndRun(result->outcome, result->stage);
    }
    return 0;
}

LRESULT CLookupPage::OnTransferProgress(WPARAM wParam, LPARAM lParam) {
    const std::optional<int> position = LookupBarPosition(wParam, lParam);
    // A report that yields no position leaves the bar where it was.
    if (position) m_progress.SetPos(*position);
    return 0;
}

LRESULT CLookupPage::OnBannerRefreshed(WPARAM, LPARAM) {
    // The picture is chosen before the window is invalidated, so the repaint through OnPaintBanner
    // finds the new one.
    m_host.ChooseBannerPicture();
    ::InvalidateRect(GetSafeHwnd(), nullptr, TRUE);
    return 1;
}
