#pragma once
#include <windows.h>

#include <string>

#include "app/WizardPage.h"
#include "flashing/FlashSequence.h"
#include "flashing/OutputBox.h"

// Fifth page: shows the update that the flash sequence makes on its worker (the product key's
// backup and the flash, or in a continuation run the key's injection).
class CUpdatePage : public CWizardPage {
public:
    CUpdatePage(UpdateRun& run, WizardHost& host);
    BOOL OnSetActive() override;
    BOOL OnQueryCancel() override;
    const MessageMap* GetMessageMap() const override;

    // WM_FLASH_PROGRESS: wParam the report, lParam the BarPhase it is shown in.
    LRESULT OnFlashProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnToolOutput(WPARAM wParam, LPARAM lParam);
    // What the sequence reached: a stage, a failure, or the continuation's end.
    LRESULT OnUpdateResult(WPARAM wParam, LPARAM lParam);

    CProgressCtrl m_progress;
    CEdit m_output;

protected:
    void DoDataExchange() override;

private:
    COutputBoxLines m_outputLines;
};

// The sequence's news as the page's messages: output sent, everything else posted.
class CUpdatePageSink : public FlashSink {
public:
    CUpdatePageSink(HWND page, HWND sheet, WizardHost& host) : m_page(page), m_sheet(sheet), m_host(host) {}
    void ShowOutput(const std::wstring& lines) override;
    void ReportProgress(int report, BarPhase phase) override;
    void StageReached(Stage stage) override;
    void Failed(Outcome outcome) override;
    void ToolsDone() override;
    bool AskRestart(const std::wstring& question) override;
    void RestartRequested() override;
    void Completed() override;

private:
    HWND m_page;
    HWND m_sheet;
    WizardHost& m_host;
};
