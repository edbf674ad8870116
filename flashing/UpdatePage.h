#pragma once
#include "app/WizardPage.h"

// Fifth page: saves the product key, writes the image, and in a continuation run restores the key.
class CUpdatePage : public CWizardPage {
public:
    CUpdatePage();
    BOOL OnSetActive() override;
    const MessageMap* GetMessageMap() const override;

    CProgressCtrl m_progress;
    CEdit m_output;

protected:
    void DoDataExchange() override;
};
