#pragma once
// Page workers: started like the framework's worker threads, stopped and waited for when the
// wizard closes, so that none of them touches a destroyed sheet or posts to a destroyed window.
#include <windows.h>

#include <memory>
#include <new>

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
// A pause of a worker's run that ends early once the wizard has begun to close.
void PauseUnlessStopping(DWORD milliseconds) noexcept;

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

// The only way back from a page's worker to its page: results of one type, posted with one
// message, and the page's window for the progress messages the worker posts beside them.
template <class Result>
class ResultChannel {
public:
    ResultChannel(HWND page, UINT message) : m_page(page), m_message(message) {}
    // Refused (the result dropped) once the wizard has begun to close.
    bool Post(std::unique_ptr<Result> result) const { return PostResult(m_page, m_message, std::move(result)); }
    HWND Page() const { return m_page; }

private:
    HWND m_page;
    UINT m_message;
};

// Starts `work` on a worker with the job (moved to it) and the channel, and nothing else of the
// wizard. False, with the job dropped, when no worker could be started.
template <class Job, class Result>
[[nodiscard]] bool StartPageWorker(Job job, ResultChannel<Result> channel,
                                   void (*work)(Job& job, const ResultChannel<Result>& channel)) {
    struct Start {
        Job job;
        ResultChannel<Result> channel;
        void (*work)(Job&, const ResultChannel<Result>&);
    };
    std::unique_ptr<Start> start(new (std::nothrow) Start{std::move(job), channel, work});
    if (!start) return false;
    const WorkerProc proc = [](void* param) -> UINT {
        const std::unique_ptr<Start> owned(static_cast<Start*>(param));
        owned->work(owned->job, owned->channel);
        return 0;
    };
    if (!StartWorker(proc, start.get())) return false;
    start.release();
    return true;
}

// The result a channel's message carries, owned again as the type the channel posts.
template <class Result>
std::unique_ptr<Result> TakeResultAs(LPARAM lParam) noexcept {
    return std::unique_ptr<Result>(static_cast<Result*>(TakeResult(lParam).release()));
}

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
