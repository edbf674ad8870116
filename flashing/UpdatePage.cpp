#include "flashing/UpdatePage.h"

#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "resources/resource.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_STEP_DONE, 0, 0, AsHandler(&CWizardPage::OnStepDone)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
}  // namespace

CUpdatePage::CUpdatePage() : CWizardPage(IDD_UPDATE) {}

const MessageMap* CUpdatePage::GetMessageMap() const { return &kMap; }

void CUpdatePage::DoDataExchange() {
    BindControl(IDC_UPDATE_PROGRESS, m_progress);
    BindControl(IDC_TOOL_OUTPUT, m_output);
}

BOOL CUpdatePage::OnSetActive() {
    SetWizardButtons(0);
    // Cancel is taken away only once the update worker that this page starts exists; until
    // then the user must be able to leave the page.
    SetTextFromTable(IDC_UPGRADING, L"upgrading");
    InitProgressBar(IDC_UPDATE_PROGRESS, true);
    SetTitleFromTable(L"upgrade");
    return CWizardPage::OnSetActive();
}
