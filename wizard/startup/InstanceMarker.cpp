#include "wizard/startup/InstanceMarker.h"

#include "platform/AdminOnlySecurity.h"

InstanceMarker::InstanceMarker() noexcept {
    UniqueLocal security;
    if (!BuildAdminOnlyDescriptor(AdminOnlyFor::File, security)) security.Reset();
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), security.Get(), FALSE};
    const HANDLE event = ::CreateEventW(&attributes, TRUE, FALSE, kSingleInstanceMarker);
    const DWORD error = ::GetLastError();
    m_held = event != nullptr && error != ERROR_ALREADY_EXISTS;
    // Another copy's marker is not held open here: it ends with its own copy.
    if (m_held) m_event.Reset(event);
    else if (event != nullptr) ::CloseHandle(event);
}
