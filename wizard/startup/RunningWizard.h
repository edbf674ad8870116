#pragma once
// The wizard of the copy that already runs, for a second start to bring to the front. Its sheet's
// window carries a property that only this program sets: the sheet is a plain dialog window, and
// its caption changes with the page and the language. Any program can set such a property, so
// only the windows of the process that holds the machine's lock are looked at.
#include <windows.h>

void MarkWizardWindow(HWND sheet);
void UnmarkWizardWindow(HWND sheet);

// A marked, visible top-level window of `processId` (the running copy, not this process); null
// when there is none.
HWND FindRunningWizard(DWORD processId);

// Restores the wizard when it is minimised and brings it to the front, or the box it shows over
// itself. Windows lets only the process that holds the foreground hand it on: call it while the
// user's click on a box of ours still counts.
void BringWizardToFront(HWND wizard);
