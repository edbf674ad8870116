/*
 * Runs a plain function on its own thread, handing body and context over in a heap block that the
 * new thread frees before it calls the body.
 */
#include "platform/Thread.h"

#include <new>

namespace {
struct ThreadStart {
    CThread::Body body;
    void* context;
};

DWORD WINAPI ThreadEntry(void* raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    start.body(start.context);
    return 0;
}
}  // namespace

bool CThread::Start(Body body, void* context) noexcept {
    Join();
    auto* start = new (std::nothrow) ThreadStart{body, context};
    if (start == nullptr) return false;
    m_handle.Reset(::CreateThread(nullptr, 0, &ThreadEntry, start, 0, nullptr));
    if (!m_handle) {
        // No thread exists to take the block over, so it is freed here.
        delete start;
        return false;
    }
    return true;
}

void CThread::Join() noexcept {
    if (!m_handle) return;
    ::WaitForSingleObject(m_handle.Get(), INFINITE);
    m_handle.Reset();
}
