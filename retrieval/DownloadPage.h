#pragma once
#include "app/WizardPage.h"

// Fourth page: downloads the firmware image and verifies it.
class CDownloadPage : public CWizardPage {
public:
    CDownloadPage();
    BOOL OnSetActive() override;
    const MessageMap* GetMessageMap() const override;

    LRESULT OnTransferProgress(WPARAM wParam, LPARAM lParam);
    // The download worker: fetch, verify, then the update page or the finish page.
    void RunDownload();

    CProgressCtrl m_progress;

protected:
    void DoDataExchange() override;
};
