#pragma once
// A supported tablet with an older firmware and a product key, the stand-in tools in a folder of
// their own, and the restart and the end of the process caught instead of carried out. The run
// log goes to a folder of the stand's own.
#include <windows.h>

#include <atomic>
#include <string>

#include "support/StandInTablet.h"
#include "support/UpdateStand.h"
#include "support/WizardDriver.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/startup/StartPlan.h"

extern const char kProductKey[];
extern const char kOldFirmware[];
// The restart's reason: "Hardware: Maintenance (Planned)".
constexpr DWORD kPlannedFirmwareUpdate = 0x80010001;

std::string Md5Of(const std::string& bytes);

class FlashStand {
public:
    FlashStand();
    ~FlashStand();
    FlashStand(const FlashStand&) = delete;
    FlashStand& operator=(const FlashStand&) = delete;

    bool Ready() const { return m_stand.Ready() && m_copied; }
    void Prepare(CBiosSheet& sheet) const;
    std::wstring KeyFile() const { return m_tools + L"\\oa3.bin"; }
    std::wstring ProfileValue(const wchar_t* name, bool* exists = nullptr) const;
    // A value of the machine's update record; `exists` says whether it is there at all.
    std::wstring RecordValue(const wchar_t* name, bool* exists = nullptr) const;
    // What a passed flash leaves for the run after the restart: the machine's record, written and
    // bound to the key file beside the tools as it is now, and the run-once entry.
    void RecordWrittenFlash(const std::wstring& version, const std::wstring& date = L"") const;
    // The record's phase (0 when there is no record).
    DWORD RecordPhase() const;
    std::wstring RunOnce(bool* exists) const;
    // The run log's text so far.
    std::string Log() const;

    UpdateStand m_stand;
    std::wstring m_tools;
    std::wstring m_logFolder;
    std::wstring m_logFolderBefore;
    StandInTablet m_tablet;
    std::atomic<int> m_restarts{0};
    std::atomic<UINT> m_restartFlags{0};
    std::atomic<DWORD> m_restartReason{0};
    // What the next wizard of the test is started with: `CBiosSheet sheet(machine.m_start)`.
    StartRequest m_start;

private:
    void SayWhichToolStartsWereLost() const;

    bool m_copied = false;
};

// Makes every later write of the update record fail as the registry refuses it: the machine's key,
// still administrators-only, made volatile, under which no lasting record can be made.
void MakeTheUpdateRecordUnwritable();

// Makes the boot's mark unwritable as a damaged hive would: a lasting key, which cannot go, in the
// place of the volatile one (only an administrator can put it there).
void MakeTheBootMarkUnwritable();
void LetTheBootBeMarkedAgain();

// The restart question: a message box of this process over the wizard.
HWND WaitForQuestion(const WizardView& view, DWORD milliseconds = 30000);
void Answer(HWND box, int button);
// A normal run from the welcome page to the update page.
bool RunToTheUpdatePage(const WizardView& view, const CBiosSheet& sheet);
// Waits for the restart question after the flash, answers it with the button and waits for the
// update worker's end; false when no question came.
bool AnswerTheRestartQuestion(const WizardView& view, const CBiosSheet& sheet, int button);
