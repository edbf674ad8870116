#pragma once
#include <windows.h>

#include "wizard/sheet/WizardPage.h"

// Second page: looks for an update while the user waits.
class CLookupPage : public CWizardPage {
public:
    CLookupPage(UpdateRun& run, WizardHost& host);
    BOOL OnSetActive() override;
    const MessageMap* GetMessageMap() const override;

    LRESULT OnTransferProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnBannerRefreshed(WPARAM wParam, LPARAM lParam);
    // The lookup's result: the run learns it, then the offer or the finish page follows.
    LRESULT OnLookupResult(WPARAM wParam, LPARAM lParam);

    CProgressCtrl m_progress;

protected:
    void DoDataExchange() override;
};
