#pragma once
// A helper thread of the program's own (not a page worker): started with CreateThread, joined
// and closed when its owner goes. No exception can leave it: a thread that cannot be made is a
// false from Start.
#include <windows.h>

#include "platform/Holders.h"

class CThread {
public:
    using Body = void (*)(void* context);

    CThread() = default;
    ~CThread() { Join(); }
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    [[nodiscard]] bool Start(Body body, void* context) noexcept;
    // Waits for the thread's end; nothing when none was started.
    void Join() noexcept;

private:
    UniqueHandle m_handle;
};
