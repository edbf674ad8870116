/*
 * Presents the new version with its description and lets the user take it or leave it. The two
 * radio handlers only record the choice; OnWizardNext reads it and either lets the wizard move on
 * or ends the offer. Version and description come from the sheet, so they must be there before the
 * page is activated.
 */
#include "discovery/NewPage.h"

#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "resources/resource.h"
#include "strings/FormatTemplate.h"

namespace {
const MessageMapEntry kEntries[] = {
    {WM_COMMAND, BN_CLICKED, IDC_CHOICE_FIRST, AsHandler(&CNewPage::OnUpdateNow)},
    {WM_COMMAND, BN_CLICKED, IDC_CHOICE_SECOND, AsHandler(&CNewPage::OnNotNow)},
    {WM_PAINT, 0, 0, AsHandler(&CWizardPage::OnPaintBanner)},
};
const MessageMap kMap = {nullptr, kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
}  // namespace

CNewPage::CNewPage() : CWizardPage(IDD_NEW_BIOS) {}

const MessageMap* CNewPage::GetMessageMap() const { return &kMap; }

void CNewPage::DoDataExchange() { BindControl(IDC_NEW_BIOS_DESC, m_descLabel); }

BOOL CNewPage::OnSetActive() {
    std::wstring pattern;
    g_pBiosSheet->LookupString(L"new_bios_desc", pattern);
    // The version fills the template's first place and the description its second.
    m_descLabel.SetWindowText(FormatTemplate(pattern, {g_pBiosSheet->m_serBiosVersion, g_pBiosSheet->m_description}));
    SetTextFromTable(IDC_UPGRADE_TIMING, L"upgrade_timing");
    SetTextFromTable(IDC_CHOICE_FIRST, L"new_bios_imm_upgrade");
    SetTextFromTable(IDC_CHOICE_SECOND, L"new_bios_anon_upgrade");
    ::SendMessageW(GetDlgItem(IDC_CHOICE_FIRST), BM_SETCHECK, m_upgradeChoice == 0 ? BST_CHECKED : BST_UNCHECKED, 0);
    ::SendMessageW(GetDlgItem(IDC_CHOICE_SECOND), BM_SETCHECK, m_upgradeChoice == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
    SetTitleFromTable(L"new_bios");
    SetWizardButtons(PSWIZB_NEXT);
    return CWizardPage::OnSetActive();
}

LRESULT CNewPage::OnWizardNext() {
    // Returning 0 lets the wizard go to the next page; the -1 below keeps it here, and the posted
    // message takes over.
    if (m_upgradeChoice != 1) return 0;
    std::wstring text;
    g_pBiosSheet->LookupString(L"next_time_upgrade", text);
    SetResultText(text);
    // Text and stage are stored before the message is posted. Posting lets this handler return
    // first.
    g_pBiosSheet->m_stage = 3;
    ::PostMessageW(g_pBiosSheet->GetSafeHwnd(), WM_STEP_DONE, static_cast<WPARAM>(-1), 0);
    return -1;
}

LRESULT CNewPage::OnUpdateNow(WPARAM, LPARAM) {
    m_upgradeChoice = 0;
    return 0;
}

LRESULT CNewPage::OnNotNow(WPARAM, LPARAM) {
    m_upgradeChoice = 1;
    return 0;
}
