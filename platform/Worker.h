#pragma once
// Page workers: started like the framework's worker threads, stopped and waited for when the
// wizard closes, so that none of them touches a destroyed sheet or posts to a destroyed window.
#include <windows.h>

using WorkerProc = UINT (*)(void* param);

// Starts a worker at normal priority with the default stack size. False when no thread could be
// made or the wizard is already closing.
bool AfxBeginThread(WorkerProc proc, void* param);

// True once the wizard has begun to close: a worker stops at its next step.
bool WorkerStopRequested();

// Posts a message for a worker; refused (false) once the wizard has begun to close, so nothing
// reaches a window that is being destroyed.
bool PostFromWorker(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Asks every worker to stop, refuses their posts from now on and waits until all have ended.
// Called on the user-interface thread while the sheet's window is being destroyed.
void StopWorkersAndWait();

// Lets workers run again after StopWorkersAndWait, for the next sheet of this process.
void ReopenWorkers();
