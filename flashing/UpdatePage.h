#pragma once
#include <windows.h>

#include <string>

#include "app/WizardPage.h"
#include "flashing/OutputBox.h"
#include "flashing/ToolOutput.h"

// Fifth page: saves the product key, writes the image, and in a continuation run restores the key.
// The worker runs the stage machine; the page only shows what it is given.
class CUpdatePage : public CWizardPage {
public:
    CUpdatePage();
    BOOL OnSetActive() override;
    BOOL OnQueryCancel() override;
    const MessageMap* GetMessageMap() const override;

    // Worker side.
    void RunUpdate();
    [[nodiscard]] bool BackupProductKey();
    [[nodiscard]] bool FlashFirmware();
    [[nodiscard]] bool InjectProductKey();
    // False, with the run ended, when a protected system drive could not be suspended.
    [[nodiscard]] bool SuspendDriveEncryption();
    // False, with the run ended, when the firmware running is not the one the flash recorded.
    [[nodiscard]] bool ConfirmNewFirmware();
    void PromptRestart();

    // The line state of a displayed tool run.
    void ResetToolOutput();
    void StartForwardingOutput() { m_lines.StartForwarding(); }
    void ProcessOutputChunk(const char* chunk);
    bool TakeOutputLine(const char* chunk, size_t& position);
    // After ResetToolOutput(), before the run: a marker is found in lines long gone from ToolText().
    void WatchToolText(const wchar_t* marker) { m_lines.Watch(marker); }
    // Made when asked: a flood of output would otherwise be copied after every chunk.
    std::wstring ToolText() const { return m_lines.ToolText(); }
    size_t ToolTextLeftOut() const { return m_lines.LeftOutChars(); }
    bool ToolTextContains(const wchar_t* marker) const { return m_lines.ToolTextContains(marker); }
    int LineCount() const { return m_lines.LineCount(); }

    // Looks the text up, ends the run on the finish page and returns false.
    bool Fail(const wchar_t* textName);
    // Posts a report; `stage` names the third it is shown in (0: the run's stage when shown).
    void ReportProgress(int report, int stage = 0) const;

    // User-interface side. WM_FLASH_PROGRESS: wParam the report; lParam the stage whose third it
    // belongs to, 0 for the stage the run is in when it is shown.
    LRESULT OnFlashProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnToolOutput(WPARAM wParam, LPARAM lParam);

    CProgressCtrl m_progress;
    CEdit m_output;

protected:
    void DoDataExchange() override;

private:
    CToolOutput m_lines;
    COutputBoxLines m_outputLines;
};
