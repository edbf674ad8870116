#pragma once
// The one way a step ends the run early: the finish page shows the looked-up text.

// Looks the text up, stores it for the finish page, sets the stage and posts WM_STEP_DONE -1 to
// the sheet. A null name stores no text (the finish page then words the outcome from the stage).
// Safe from a worker and from the user-interface thread; nothing is posted once the wizard closes.
void EndRun(const wchar_t* textName, int stage);
// The same with a text that stands in when the table lacks the named one (still recorded under
// the name, which picks the unattended run's exit code).
void EndRun(const wchar_t* textName, int stage, const wchar_t* fallbackName);
