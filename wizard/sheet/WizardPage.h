#pragma once
// What every wizard page shares: the run value and the sheet's services it is built with, the
// banner painting, the step-done handler that moves to the following page, and the activation
// helpers (buttons, texts, title, progress range).
#include "platform/PropertyPage.h"
#include "wizard/sheet/WizardHost.h"

class CWizardPage : public CPropertyPage {
public:
    CWizardPage(UINT templateId, UpdateRun& run, WizardHost& host) : CPropertyPage(templateId), m_run(run), m_host(host) {}

    // WM_PAINT: paints the sheet's banner picture into control 1003, its aspect kept.
    LRESULT OnPaintBanner(WPARAM wParam, LPARAM lParam);
    // WM_STEP_DONE posted to a page: activates the page at the next index.
    LRESULT OnStepDone(WPARAM wParam, LPARAM lParam);

protected:
    // Posts PSM_SETWIZBUTTONS to the sheet.
    void SetWizardButtons(DWORD flags) const;
    // The string-table entry; empty when it is absent.
    std::wstring Text(const wchar_t* name) const;
    // Sets a control's text to a string-table entry (empty when the entry is absent).
    void SetTextFromTable(int controlId, const wchar_t* name) const;
    // Sets this page's tab item to a string-table entry and shows it in the title bar.
    void SetTitleFromTable(const wchar_t* name) const;
    // In an unattended run, presses the sheet's button (PSBTN_NEXT, PSBTN_FINISH) once the page
    // is shown, as the user would; nothing in a run with a user.
    void PressWhenQuiet(int button) const;
    // A progress bar's range 0..100, and position 0 when asked.
    void InitProgressBar(int controlId, bool resetPosition) const;

    UpdateRun& m_run;
    WizardHost& m_host;
};
