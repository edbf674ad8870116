#pragma once
// A per-class table of the messages a window object handles. Each class that handles messages
// defines a static table and returns it from GetMessageMap(), chained to its base's table.
#include <windows.h>
#include <cstddef>

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
};

using MessageHandler = LRESULT (CCmdTarget::*)(WPARAM, LPARAM);

struct MessageMapEntry {
    UINT message;
    UINT notifyCode;  // for WM_COMMAND: the notification (BN_CLICKED); otherwise 0
    UINT controlId;   // for WM_COMMAND: the control's ID; otherwise 0
    MessageHandler handler;
};

struct MessageMap {
    const MessageMap* base;
    const MessageMapEntry* entries;
    size_t count;
};

// Finds the handler for a message in a class's table or its bases' tables.
inline MessageHandler FindMessageHandler(const MessageMap* map, UINT message, WPARAM wParam) {
    for (; map != nullptr; map = map->base) {
        for (size_t i = 0; i < map->count; ++i) {
            const MessageMapEntry& e = map->entries[i];
            if (e.message != message) continue;
            if (message == WM_COMMAND &&
                (e.notifyCode != HIWORD(wParam) || e.controlId != LOWORD(wParam)))
                continue;
            return e.handler;
        }
    }
    return nullptr;
}

template <class T>
constexpr MessageHandler AsHandler(LRESULT (T::*handler)(WPARAM, LPARAM)) {
    return static_cast<MessageHandler>(handler);
}
