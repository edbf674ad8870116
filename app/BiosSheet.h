#pragma once
// The wizard: a property sheet that owns the pages, the banner picture, the string table and
// the update state that the pages hand on to one another.
#include <windows.h>

#include <atomic>
#include <string>

#include "app/QuorvelApp.h"
#include "completion/FinishPage.h"
#include "discovery/LookupPage.h"
#include "discovery/NewPage.h"
#include "discovery/WelcomePage.h"
#include "flashing/UpdatePage.h"
#include "platform/Holders.h"
#include "platform/Picture.h"
#include "platform/PropertySheet.h"
#include "retrieval/DownloadPage.h"
#include "retrieval/Transfer.h"
#include "strings/StringTable.h"

class CBiosSheet : public CPropertySheet {
public:
    CBiosSheet();
    ~CBiosSheet() override;

    // The string table (the file name is relative to the program folder).
    void LoadStringTable(const std::wstring& fileName);
    bool LookupString(const std::wstring& name, std::wstring& out) const;
    bool IsStringTableLoaded() const { return m_strings.IsLoaded(); }
    const std::wstring& StringTableFile() const { return m_stringTableFile; }
    bool XmlParserAvailable() const { return m_strings.ParserAvailable(); }
    // Whether the program's own folder could be had and made current; nothing else is set up without it.
    bool ProgramFolderKnown() const { return m_programFolderKnown; }
    // The name of a setting whose value the program cannot work with; empty when all are usable.
    const std::wstring& UnusableSetting() const { return m_unusableSetting; }

    // The banner file that the named entry gives: a bare file name, in the program folder. False
    // for an absent entry or anything but a bare name.
    bool BannerPicturePath(const std::wstring& name, std::wstring& path) const;
    // Empties the picture, then decodes the file that the named entry gives.
    bool LoadBannerPicture(const std::wstring& name, CPicture& picture);
    // The choice of picture: "internet_image", else "default_image".
    void ChooseBannerPicture();

    void LoadContinuation();

    // Shows a page's looked-up title in the title bar once the current page change is done.
    void ShowPageTitle(const std::wstring& title);

    LRESULT OnStepDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnApplyPageTitle(WPARAM wParam, LPARAM lParam);
    LRESULT OnClose(WPARAM wParam, LPARAM lParam);
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnQueryEndSession(WPARAM wParam, LPARAM lParam);
    LRESULT OnUpdateGuardChanged(WPARAM wParam, LPARAM lParam);

    // While the update worker runs the wizard cannot be closed by any route, and while a firmware
    // tool runs a logoff or shutdown is refused with a reason the user sees. Begun on the
    // user-interface thread; the worker ends each part as soon as it may.
    void BeginUpdateGuard();
    void EndToolsGuard();
    void EndUpdateGuard();
    bool UpdateRunning() const { return m_updateRunning.load(); }
    const MessageMap* GetMessageMap() const override;

    CWelcomePage m_welcomePage;
    CLookupPage m_lookupPage;
    CNewPage m_newPage;
    CDownloadPage m_downloadPage;
    CUpdatePage m_updatePage;
    CFinishPage m_finishPage;
    CPicture m_bannerImage;
    std::wstring m_xmlUrl;
    std::wstring m_romUrl;
    std::wstring m_serBiosVersion;
    std::wstring m_newBiosDate;
    std::wstring m_romMd5;
    // The image's SHA-256 digest when the manifest gives one; empty otherwise.
    std::wstring m_romSha256;
    std::wstring m_description;
    std::wstring m_installedBiosVersion;
    std::wstring m_installedBiosDate;
    std::wstring m_resultText;
    // The string-table name of the failure text that ended the run early; empty otherwise.
    std::wstring m_resultName;
    // An unattended run: every question is answered by the options, none waits for a click.
    bool m_quiet = false;
    bool m_quietRestart = false;
    // Whether the finish page's restart request was accepted.
    bool m_restartRequested = false;
    int m_stage = 0;
    std::wstring m_localDir;
    std::wstring m_romPath;
    LCID m_userLcid = 0;
    LCID m_chineseLcid = 2052;
    bool m_isWow64 = false;
    std::wstring m_recordedBiosDate;
    std::wstring m_recordedBiosVersion;
    std::wstring m_keyFileName;
    std::wstring m_keyPath;
    // How long a transfer may stay silent before it is given up. Only tests shorten it.
    DWORD m_transferSilenceLimitMs = kTransferSilenceLimitMs;
    // The folder the firmware tools and the key file are in: the program folder (tests use one
    // of their own). Tools are started by their full path there and nowhere else.
    std::wstring m_toolFolder;
    // The program folder, where the banner pictures are (tests use one of their own).
    std::wstring m_programFolder;
    // The verified image, open from its verification until the flash tool has ended, so that
    // nobody can write, rename or delete it in between.
    UniqueHandle m_verifiedImage;

protected:
    void OnDestroying() override;

private:
    void ApplyUpdateGuard();

    std::atomic<bool> m_updateRunning{false};
    std::atomic<bool> m_toolsRunning{false};
    bool m_shutdownBlocked = false;  // user-interface thread only
    CStringTable m_strings;
    std::wstring m_stringTableFile;
    std::wstring m_unusableSetting;
    bool m_programFolderKnown = true;
    std::wstring m_pageTitle;
};

// The one sheet; set as the last step of its construction.
extern CBiosSheet* g_pBiosSheet;

// Stores the text that the finish page shows after an early end.
void SetResultText(const std::wstring& text);

// Empties the continuation record: both profile values and the run-once entry.
void ClearContinuation();
