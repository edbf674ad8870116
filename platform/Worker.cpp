#include "platform/Worker.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/Holders.h"

namespace {
struct WorkerStart {
    WorkerProc proc;
    void* param;
};

std::mutex g_mutex;
std::vector<HANDLE> g_threads;  // guarded by g_mutex
bool g_closing = false;         // guarded by g_mutex
std::atomic<bool> g_stop{false};

DWORD WINAPI ThreadEntry(void* raw) {
    WorkerStart start = *static_cast<WorkerStart*>(raw);
    delete static_cast<WorkerStart*>(raw);
    return start.proc(start.param);
}

// Closes the handles of workers that have already ended; called with g_mutex held.
void PruneFinished() {
    for (size_t i = 0; i < g_threads.size();) {
        if (::WaitForSingleObject(g_threads[i], 0) == WAIT_OBJECT_0) {
            ::CloseHandle(g_threads[i]);
            g_threads.erase(g_threads.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}
}  // namespace

bool AfxBeginThread(WorkerProc proc, void* param) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_closing) return false;
    PruneFinished();
    auto* start = new WorkerStart{proc, param};
    HANDLE thread = ::CreateThread(nullptr, 0, &ThreadEntry, start, 0, nullptr);
    if (thread == nullptr) {
        delete start;
        return false;
    }
    g_threads.push_back(thread);
    return true;
}

bool WorkerStopRequested() { return g_stop.load(); }

bool PostFromWorker(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_closing) return false;
    return ::PostMessageW(hwnd, message, wParam, lParam) != FALSE;
}

void StopWorkersAndWait() {
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_closing = true;
        g_stop = true;
        threads.swap(g_threads);
    }
    for (HANDLE thread : threads) {
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
    }
}

void ReopenWorkers() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_closing = false;
    g_stop = false;
}
