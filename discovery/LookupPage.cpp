#include "discovery/LookupPage.h"

#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "resources/resource.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_TRANSFER_PROGRESS, 0, 0, AsHandler(&CLookupPage::OnTransferProgress)},
    {WM_BANNER_REFRESHED, 0, 0, AsHandler(&CLookupPage::OnBannerRefreshed)},
    {WM_STEP_DONE, 0, 0, AsHandler(&CWizardPage::OnStepDone)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
}  // namespace

CLookupPage::CLookupPage() : CWizardPage(IDD_LOOKUP) {}

const MessageMap* CLookupPage::GetMessageMap() const { return &kMap; }

void CLookupPage::DoDataExchange() { BindControl(IDC_LOOKUP_PROGRESS, m_progress); }

BOOL CLookupPage::OnSetActive() {
    SetWizardButtons(0);
    InitProgressBar(IDC_LOOKUP_PROGRESS, true);
    SetTextFromTable(IDC_LOOKUPING, L"lookuping");
    SetTitleFromTable(L"lookup");
    return CWizardPage::OnSetActive();
}

LRESULT CLookupPage::OnTransferProgress(WPARAM, LPARAM) { return 0; }

LRESULT CLookupPage::OnBannerRefreshed(WPARAM, LPARAM) {
    g_pBiosSheet->ChooseBannerPicture();
    ::InvalidateRect(GetSafeHwnd(), nullptr, TRUE);
    return 1;
}
