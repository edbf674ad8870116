#pragma once
#include <string>

#include "app/WizardPage.h"

// Second page: looks for an update while the user waits.
class CLookupPage : public CWizardPage {
public:
    CLookupPage();
    BOOL OnSetActive() override;
    const MessageMap* GetMessageMap() const override;

    LRESULT OnTransferProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnBannerRefreshed(WPARAM wParam, LPARAM lParam);

    std::wstring m_currentVersion;
    std::wstring m_destVersion;
    CProgressCtrl m_progress;

protected:
    void DoDataExchange() override;
};
