#pragma once
#include <windows.h>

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

    // The lookup run, on its worker thread. 1 when an update is offered, else 0.
    int RunLookup();
    bool DownloadManifest(const std::wstring& url, const std::wstring& path);
    // Fetches a new banner picture when its interval has passed; true when one arrived.
    bool RefreshBannerPicture();

    std::wstring m_currentVersion;
    std::wstring m_destVersion;
    CProgressCtrl m_progress;

protected:
    void DoDataExchange() override;
};
