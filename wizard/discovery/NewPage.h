#pragma once
#include "wizard/sheet/WizardPage.h"

// Third page: offers the new firmware; the user updates now or later.
class CNewPage : public CWizardPage {
public:
    // m_upgradeChoice: the button the user last chose.
    static constexpr int kUpdateNow = CRadioPair::kFirst;
    static constexpr int kNotNow = CRadioPair::kSecond;

    CNewPage(UpdateRun& run, WizardHost& host);
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    const MessageMap* GetMessageMap() const override;

    LRESULT OnUpdateNow(WPARAM wParam, LPARAM lParam);
    LRESULT OnNotNow(WPARAM wParam, LPARAM lParam);

    CStatic m_descLabel;
    CRadioPair m_choice;
    int m_upgradeChoice = kUpdateNow;

protected:
    void DoDataExchange() override;
};
