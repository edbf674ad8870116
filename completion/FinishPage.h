#pragma once
#include "app/WizardPage.h"

// Last page: the outcome, and after a successful update the restart choice.
class CFinishPage : public CWizardPage {
public:
    CFinishPage();
    BOOL OnSetActive() override;
    const MessageMap* GetMessageMap() const override;

    LRESULT OnRestartNow(WPARAM wParam, LPARAM lParam);
    LRESULT OnRestartLater(WPARAM wParam, LPARAM lParam);

    int m_restartChoice = 0;  // 0: not offered; 1: restart now; 2: restart later
    CStatic m_resultLabel;

protected:
    void DoDataExchange() override;
};
