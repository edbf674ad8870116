#pragma once
#include "app/WizardPage.h"

// Third page: offers the new firmware; the user updates now or later.
class CNewPage : public CWizardPage {
public:
    CNewPage();
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    const MessageMap* GetMessageMap() const override;

    LRESULT OnUpdateNow(WPARAM wParam, LPARAM lParam);
    LRESULT OnNotNow(WPARAM wParam, LPARAM lParam);

    CStatic m_descLabel;
    int m_upgradeChoice = 0;  // 0: update now; 1: not now

protected:
    void DoDataExchange() override;
};
