#include "platform/Worker.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/Holders.h"

namespace {
struct WorkerStart {
    WorkerProc proc;
    void* param;
};

std::mutex g_mutex;
std::vector<UniqueHandle> g_threads;  // guarded by g_mutex
bool g_closing = false;               // guarded by g_mutex
std::atomic<bool> g_stop{false};
std::atomic<bool> g_refuseStarts{false};

DWORD WINAPI ThreadEntry(void* raw) {
    const WorkerStart start = *static_cast<WorkerStart*>(raw);
    delete static_cast<WorkerStart*>(raw);
    return start.proc(start.param);
}

// Drops the handles of workers that have already ended; called with g_mutex held.
void PruneFinished() {
    for (size_t i = 0; i < g_threads.size();) {
        if (::WaitForSingleObject(g_threads[i].Get(), 0) == WAIT_OBJECT_0)
            g_threads.erase(g_threads.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

// Waits for the thread while handling what other threads send to this one's windows: a worker
// may be inside SendFromWorker, waiting for this thread.
void WaitHandlingSentMessages(HANDLE thread) {
    for (;;) {
        const DWORD result = ::MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
        if (result != WAIT_OBJECT_0 + 1) return;
        MSG msg;
        // Peeking delivers pending sent messages; nothing posted is taken from the queue.
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
}  // namespace

WorkerResult::~WorkerResult() = default;

bool StartWorker(WorkerProc proc, void* param) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_closing || g_refuseStarts) return false;
    PruneFinished();
    auto* start = new (std::nothrow) WorkerStart{proc, param};
    if (start == nullptr) return false;
    UniqueHandle thread(::CreateThread(nullptr, 0, &ThreadEntry, start, CREATE_SUSPENDED, nullptr));
    if (!thread) {
        delete start;
        return false;
    }
    // Kept before it runs, so a close that follows at once waits for it.
    g_threads.push_back(std::move(thread));
    ::ResumeThread(g_threads.back().Get());
    return true;
}

bool WorkerStopRequested() noexcept { return g_stop.load(); }

void PauseUnlessStopping(DWORD milliseconds) noexcept {
    for (DWORD waited = 0; waited < milliseconds && !WorkerStopRequested(); waited += 20) ::Sleep(20);
}

bool PostFromWorker(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_closing) return false;
    return ::PostMessageW(hwnd, message, wParam, lParam) != FALSE;
}

bool PostResult(HWND hwnd, UINT message, std::unique_ptr<WorkerResult> result) noexcept {
    if (!result) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_closing || !::PostMessageW(hwnd, message, 0, reinterpret_cast<LPARAM>(result.get()))) return false;
    // The queued message owns it now.
    result.release();
    return true;
}

std::unique_ptr<WorkerResult> TakeResult(LPARAM lParam) noexcept {
    return std::unique_ptr<WorkerResult>(reinterpret_cast<WorkerResult*>(lParam));
}

void DropQueuedResults(HWND hwnd, UINT message) noexcept {
    if (hwnd == nullptr) return;
    MSG msg;
    while (::PeekMessageW(&msg, hwnd, message, message, PM_REMOVE)) TakeResult(msg.lParam);
}

bool SendFromWorker(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_closing) return false;
    }
    // Not under the lock: the receiving thread may take it while it handles the message.
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result) != 0;
}

void StopWorkersAndWait() noexcept {
    std::vector<UniqueHandle> threads;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_closing = true;
        g_stop = true;
        threads.swap(g_threads);
    }
    for (const UniqueHandle& thread : threads) WaitHandlingSentMessages(thread.Get());
}

void ReopenWorkers() noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_closing = false;
    g_stop = false;
}

void WorkerTesting::RefuseStarts(bool refuse) noexcept { g_refuseStarts = refuse; }
