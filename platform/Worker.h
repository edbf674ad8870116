#pragma once
// Page workers: started like the framework's worker threads, stopped and waited for when the
// wizard closes, so that none of them touches a destroyed sheet or posts to a destroyed window.
#include <windows.h>

#include <memory>

using WorkerProc = UINT (*)(void* param);

// Starts a worker at normal priority with the default stack size and records it, so that the
// wizard's close waits for it. False when no thread could be made or the wizard is already closing.
[[nodiscard]] bool StartWorker(WorkerProc proc, void* param) noexcept;

// What a worker computed, handed to the user-interface thread in one message; the receiver owns it.
class WorkerResult {
public:
    virtual ~WorkerResult();
};

// True once the wizard has begun to close: a worker stops at its next step.
bool WorkerStopRequested() noexcept;

// Posts a message for a worker; refused (false) once the wizard has begun to close, so nothing
// reaches a window that is being destroyed. Callers may ignore a refusal: it only means the
// wizard is going and nobody waits for the message.
bool PostFromWorker(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// Posts the result with `message` (lParam: the result). Refused like PostFromWorker, and then the
// result is dropped here.
bool PostResult(HWND hwnd, UINT message, std::unique_ptr<WorkerResult> result) noexcept;
// The result a PostResult message carries, owned again.
std::unique_ptr<WorkerResult> TakeResult(LPARAM lParam) noexcept;
// Drops the results still queued for the window, which is about to go.
void DropQueuedResults(HWND hwnd, UINT message) noexcept;

// Sends a message for a worker and waits until it has been handled. Refused (false, not sent)
// once the wizard has begun to close. A close that starts while the message waits handles it
// before it waits for the worker, so the two threads never wait on each other.
bool SendFromWorker(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// Asks every worker to stop, refuses their posts from now on and waits until all have ended,
// handling the messages they send meanwhile. Called on the user-interface thread while the
// sheet's window is being destroyed.
void StopWorkersAndWait() noexcept;

// Lets workers run again after StopWorkersAndWait, for the next sheet of this process.
void ReopenWorkers() noexcept;

namespace WorkerTesting {
// While set, no worker can be started, as when the system has no thread to give.
void RefuseStarts(bool refuse) noexcept;
}  // namespace WorkerTesting
