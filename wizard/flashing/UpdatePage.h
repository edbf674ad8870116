#pragma once
#include <windows.h>

#include <string>

#include "wizard/flashing/FlashSequence.h"
#include "platform/Worker.h"
#include "wizard/flashing/OutputBox.h"
#include "wizard/sheet/WizardPage.h"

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
    // The flash's elapsed time, each second while its tool runs.
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
    // What the sequence reached: a stage, a failure, or the continuation's end.
    LRESULT OnUpdateResult(WPARAM wParam, LPARAM lParam);

    CProgressCtrl m_progress;
    CEdit m_output;

protected:
    void DoDataExchange() override;

private:
    // The worker is done: the guard ends, and after a written firmware the restart step follows.
    void UpdateEnded(SequenceEnd next);

    // While nothing measures the flash, the bar runs as a marquee; the elapsed time shows from
    // the flash tool's start until its end.
    void ShowAlive(bool alive);
    void ShowElapsed() const;
    void StopElapsed();

    COutputBoxLines m_outputLines;
    bool m_marquee = false;
    ULONGLONG m_flashStart = 0;
};

// What the update's worker hands the page: each is handled on the window thread.
struct UpdateResult : WorkerResult {
    enum class Kind {
        kStage,      // the run reached `stage`
        kFailed,     // the run ends on `outcome`
        kToolsDone,  // the firmware tools are done: a logoff or a restart may come
        kCompleted,  // the continuation is complete
        kEnded,      // the worker is done (always its last result); `next` says what follows
    };
    Kind kind = Kind::kStage;
    Stage stage = Stage::kStart;
    Outcome outcome = Outcome::kNone;
    long long toolExitCode = -1;  // kFailed: the failing tool's exit code, -1 for none
    SequenceEnd next = SequenceEnd::kNothingMore;
    std::wstring toolLine;  // kFailed: the failed tool's last line, if a tool's failure ended it
};

// The sequence's news as the page's messages: output sent, everything else posted.
class CUpdatePageSink : public FlashSink {
public:
    explicit CUpdatePageSink(const ResultChannel<UpdateResult>& channel) : m_channel(channel) {}
    void ShowOutput(const std::wstring& lines) override;
    void ReportProgress(int report, BarPhase phase) override;
    void StageReached(Stage stage) override;
    void Failed(Outcome outcome, long long toolExitCode, const std::wstring& toolLine) override;
    void ToolsDone() override;
    void Completed() override;

private:
    void Post(UpdateResult::Kind kind, Stage stage = Stage::kStart, Outcome outcome = Outcome::kNone) const;

    const ResultChannel<UpdateResult>& m_channel;
};
