#pragma once
#include "wizard/sheet/WizardPage.h"

// Fourth page: downloads the firmware image and verifies it.
class CDownloadPage : public CWizardPage {
public:
    CDownloadPage(UpdateRun& run, WizardHost& host);
    BOOL OnSetActive() override;
    const MessageMap* GetMessageMap() const override;

    LRESULT OnTransferProgress(WPARAM wParam, LPARAM lParam);
    // The download's result: the verified image goes to the run and the update page follows, or
    // the run ends.
    LRESULT OnDownloadResult(WPARAM wParam, LPARAM lParam);

    CProgressCtrl m_progress;

protected:
    void DoDataExchange() override;
};
