#include "retrieval/DownloadPage.h"

#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "resources/resource.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_STEP_DONE, 0, 0, AsHandler(&CWizardPage::OnStepDone)},
    {WM_TRANSFER_PROGRESS, 0, 0, AsHandler(&CDownloadPage::OnTransferProgress)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
}  // namespace

CDownloadPage::CDownloadPage() : CWizardPage(IDD_DOWNLOAD) {}

const MessageMap* CDownloadPage::GetMessageMap() const { return &kMap; }

void CDownloadPage::DoDataExchange() { BindControl(IDC_DOWNLOAD_PROGRESS, m_progress); }

BOOL CDownloadPage::OnSetActive() {
    SetWizardButtons(0);
    SetTextFromTable(IDC_DOWNLOADING, L"downloading");
    InitProgressBar(IDC_DOWNLOAD_PROGRESS, false);
    SetTitleFromTable(L"download");
    return CWizardPage::OnSetActive();
}

LRESULT CDownloadPage::OnTransferProgress(WPARAM, LPARAM) { return 0; }
