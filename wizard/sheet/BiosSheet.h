#pragma once
// The wizard: a property sheet that owns the run value, the pages it hands it to, the banner
// picture and the string table.
#include <windows.h>

#include <atomic>
#include <string>

#include "domain/strings/StringTable.h"
#include "platform/Picture.h"
#include "platform/PropertySheet.h"
#include "wizard/completion/FinishPage.h"
#include "wizard/discovery/LookupPage.h"
#include "wizard/discovery/NewPage.h"
#include "wizard/discovery/WelcomePage.h"
#include "wizard/flashing/UpdatePage.h"
#include "wizard/retrieval/DownloadPage.h"
#include "wizard/sheet/UpdateRun.h"
#include "wizard/sheet/WizardHost.h"
#include "wizard/startup/StartPlan.h"

class CBiosSheet : public CPropertySheet, public WizardHost {
public:
    // Reads the settings and, when the program can run with them, the start's plan (wizard/startup/StartPlan.h).
    explicit CBiosSheet(const StartRequest& request = StartRequest());
    ~CBiosSheet() override;

    const StartPlan& Plan() const { return m_plan; }
    UpdateRun& Run() { return m_run; }
    const UpdateRun& Run() const { return m_run; }

    // The string table (the file name is relative to the program folder).
    void LoadStringTable(const std::wstring& fileName);
    bool LookupString(const std::wstring& name, std::wstring& out) const;
    bool IsStringTableLoaded() const { return m_strings.IsLoaded(); }
    const std::wstring& StringTableFile() const { return m_stringTableFile; }
    bool XmlParserAvailable() const { return m_strings.ParserAvailable(); }
    // Whether the program's own folder could be had and made current; nothing else is set up without it.
    bool ProgramFolderKnown() const { return m_programFolderKnown; }
    // A file beside the program that differs from the one the release pinned (its full path); empty
    // when none does. Nothing else is set up then.
    const std::wstring& ChangedFile() const { return m_changedFile; }
    // The name of a setting whose value the program cannot work with; empty when all are usable.
    const std::wstring& UnusableSetting() const { return m_unusableSetting; }

    // The banner file that the named entry gives: a bare file name, in the program folder. False
    // for an absent entry or anything but a bare name.
    bool BannerPicturePath(const std::wstring& name, std::wstring& path) const;
    // Empties the picture, then decodes the file that the named entry gives.
    bool LoadBannerPicture(const std::wstring& name, CPicture& picture);

    // WizardHost.
    const CStringTable& Strings() const override { return m_strings; }
    const CPicture& Banner() const override { return m_bannerImage; }
    // The choice of picture: "internet_image", else "default_image".
    void ChooseBannerPicture() override;
    void ShowPageTitle(const std::wstring& title) override;
    void EndRun(Outcome outcome, Stage stage) override;
    void ShowOffer() override;
    void CloseWizard() override;
    void BeginUpdateGuard() override;
    void EndToolsGuard() override;
    void EndUpdateGuard() override;
    bool UpdateRunning() const override { return m_updateRunning.load(); }
    void KeepAwake(bool awake) override;

    // Marks the window, once it exists, as the wizard that a second start brings to the front.
    // Only the program's own run asks for it; a test's sheet never competes with it.
    void MarkAsTheRunningWizard() { m_markWindow = true; }

    LRESULT OnStepDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnApplyPageTitle(WPARAM wParam, LPARAM lParam);
    LRESULT OnClose(WPARAM wParam, LPARAM lParam);
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnQueryEndSession(WPARAM wParam, LPARAM lParam);
    const MessageMap* GetMessageMap() const override;

private:
    // Declared before the pages, which are handed it when they are built.
    UpdateRun m_run;
    CStringTable m_strings;
    CPicture m_bannerImage;

public:
    CWelcomePage m_welcomePage;
    CLookupPage m_lookupPage;
    CNewPage m_newPage;
    CDownloadPage m_downloadPage;
    CUpdatePage m_updatePage;
    CFinishPage m_finishPage;

protected:
    void OnCreated() override;
    void OnDestroying() override;

private:
    void ApplyUpdateGuard();
    // /passive: pages shown, no button to press and no close.
    bool Passive() const;

    // Written on the window thread only; atomic for the tests, which read them from theirs.
    std::atomic<bool> m_updateRunning{false};
    std::atomic<bool> m_toolsRunning{false};
    bool m_shutdownBlocked = false;  // user-interface thread only
    bool m_keptAwake = false;        // user-interface thread only
    bool m_reportDue = false;        // LastRun was written: the kept reports go when the sheet does
    std::wstring m_stringTableFile;
    std::wstring m_unusableSetting;
    std::wstring m_changedFile;
    bool m_programFolderKnown = true;
    bool m_markWindow = false;
    std::wstring m_pageTitle;
    StartPlan m_plan;
};
