#pragma once
// The mark of the running copy: one per machine, whoever runs it (a deployment as SYSTEM and the
// user at the screen), held from the start until the wizard has closed.
#include "platform/Holders.h"

// The named event whose existence marks a running instance, in the namespace only administrators
// and services may create names in. Its name is kept as earlier versions made it, so that they and
// this version see each other.
constexpr const wchar_t kSingleInstanceMarker[] = L"Global\\Quorvel-cdc86389e859";

class InstanceMarker {
public:
    // Takes the marker. Only Administrators and SYSTEM may open it; a name that exists but cannot
    // be had (another type, another access list) counts as another copy, never as none.
    InstanceMarker() noexcept;
    InstanceMarker(const InstanceMarker&) = delete;
    InstanceMarker& operator=(const InstanceMarker&) = delete;

    // False: another copy runs (or holds the name), and this one must not.
    bool Held() const noexcept { return m_held; }

private:
    UniqueHandle m_event;
    bool m_held = false;
};
