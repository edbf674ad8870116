/*
 * Shows the ordinary greeting or, on a retry, a notice about the interrupted update, and decides
 * on Next whether this device may go on. The texts are set anew at each activation from the run's
 * record and the string table. An unsupported device ends the run with kCannotContinue.
 */
#include "wizard/discovery/WelcomePage.h"

#include "domain/discovery/DeviceEligibility.h"
#include "domain/files/RunLog.h"
#include "domain/records/SavedKey.h"
#include "domain/strings/StringTable.h"
#include "resources/resource.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
}  // namespace

CWelcomePage::CWelcomePage(UpdateRun& run, WizardHost& host) : CWizardPage(IDD_WELCOME, run, host) {}

const MessageMap* CWelcomePage::GetMessageMap() const { return &kMap; }

BOOL CWelcomePage::OnSetActive() {
    // After a flash that did not complete, the user learns why the wizard offers it again.
    std::wstring notice;
    // Whether the key saved before it is still there is said as it is.
    const wchar_t* noticeName = SavedKeyBound(m_run.record, m_run.settings.toolFolder)
                                    ? L"last_update_incomplete"
                                    : L"last_update_incomplete_no_saved_key";
    // The chosen notice is tried first, then the general one; if the table has neither, even a
    // retry shows the ordinary text.
    if (m_run.start == StartKind::kRetry && (m_host.Strings().Lookup(noticeName, notice) ||
                                             m_host.Strings().Lookup(L"last_update_incomplete", notice)))
        SetDlgItemText(IDC_WELCOME_ATTENTION, notice);
    else
        SetTextFromTable(IDC_WELCOME_ATTENTION, L"welcome_attention");
    SetTitleFromTable(L"welcome");
    SetTextFromTable(IDC_TITLE, L"title");
    SetWizardButtons(PSWIZB_NEXT);
    PressWhenQuiet(PSBTN_NEXT);
    return CWizardPage::OnSetActive();
}

LRESULT CWelcomePage::OnWizardNext() {
    std::wstring maker;
    std::wstring product;
    // The names read here go only to the log; IsSupportedDevice() alone decides below.
    if (ReadBoardInfo(maker, product)) WriteRunLog(L"Board: " + maker + L" " + product);
    else WriteRunLog(L"Board: unknown");
    if (IsSupportedDevice()) return 0;
    m_host.EndRun(Outcome::kCannotContinue, Stage::kFailed);
    // -1 keeps the sheet from advancing, where 0 lets it turn the page.
    return -1;
}
