#pragma once
#include "wizard/sheet/WizardPage.h"

// First page of a normal run: greets the user and lets only the maker's tablets go on.
class CWelcomePage : public CWizardPage {
public:
    CWelcomePage(UpdateRun& run, WizardHost& host);
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    const MessageMap* GetMessageMap() const override;
};
