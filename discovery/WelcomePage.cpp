/*
 * Greets the user and lets the wizard go on only on a supported device. Activation fills in the
 * texts, and the device is checked when Next is pressed.
 */
#include "discovery/WelcomePage.h"

#include "app/BiosSheet.h"
#include "app/RunEnd.h"
#include "app/RunState.h"
#include "discovery/DeviceEligibility.h"
#include "resources/resource.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
}  // namespace

CWelcomePage::CWelcomePage() : CWizardPage(IDD_WELCOME) {}

const MessageMap* CWelcomePage::GetMessageMap() const { return &kMap; }

BOOL CWelcomePage::OnSetActive() {
    SetTextFromTable(IDC_WELCOME_ATTENTION, L"welcome_attention");
    SetTitleFromTable(L"welcome");
    SetTextFromTable(IDC_TITLE, L"title");
    SetWizardButtons(PSWIZB_NEXT);
    return CWizardPage::OnSetActive();
}

LRESULT CWelcomePage::OnWizardNext() {
    if (IsSupportedDevice()) return 0;
    EndRun(L"cannot_continue", Stage::kFailed);
    // The run has been ended by now; -1 stops the wizard from also moving to the next page.
    return -1;
}
