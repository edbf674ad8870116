#pragma once
#include "wizard/completion/FinishRules.h"
#include "wizard/sheet/WizardPage.h"

// Last page: the outcome, and after a successful update the restart choice.
class CFinishPage : public CWizardPage {
public:
    CFinishPage(UpdateRun& run, WizardHost& host);
    BOOL OnSetActive() override;
    BOOL OnWizardFinish() override;
    const MessageMap* GetMessageMap() const override;

    LRESULT OnRestartNow(WPARAM wParam, LPARAM lParam);
    LRESULT OnRestartLater(WPARAM wParam, LPARAM lParam);

    RestartChoice m_restartChoice = RestartChoice::kNotOffered;
    CStatic m_resultLabel;
    CRadioPair m_restart;

protected:
    void DoDataExchange() override;
};
