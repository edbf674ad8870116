#pragma once
// The mark of the running copy: one per machine, whoever runs it (a deployment as SYSTEM and the
// user at the screen), held from the start until the wizard has closed.
//
// It is a lock file in the system's Windows folder, where only administrators and the system can
// create files: a standard user can neither make it first nor open it, so nobody can keep the
// program from running or pass for a running copy. (A named object, even under "Global\", can be
// made first by any user; a private namespace would be the system's answer, but Wine has none.)
#include <windows.h>

#include <string>

#include "platform/Holders.h"

// The named event that earlier versions took as their mark. It is still made, so that an earlier
// version started beside this one ends; one that exists counts as a running earlier version only
// when an administrator or the system owns it.
constexpr const wchar_t kSingleInstanceMarker[] = L"Global\\Quorvel-cdc86389e859";
constexpr const wchar_t kInstanceLockFile[] = L"MorvaneBiosUpgrade.lock";

// The system's Windows folder (never a user's own, as a terminal server's per-user one may be).
std::wstring InstanceLockFolder();

class InstanceMarker {
public:
    // Takes the lock in `folder`: the file is made admin-only, held open for writing and holds
    // this process's id for a second start to read; it goes when this copy closes or ends in any
    // way. A lock that is there but cannot be had counts as another copy, never as none.
    explicit InstanceMarker(const std::wstring& folder = InstanceLockFolder()) noexcept;
    InstanceMarker(const InstanceMarker&) = delete;
    InstanceMarker& operator=(const InstanceMarker&) = delete;

    // False: another copy runs (or holds the lock), and this one must not.
    bool Held() const noexcept { return m_held; }
    // When not held: the process of the copy that holds the lock; 0 when it cannot be told (an
    // earlier version, or a lock that cannot be read).
    DWORD RunningCopy() const noexcept { return m_runningCopy; }

private:
    UniqueHandle m_lock;
    UniqueHandle m_event;
    bool m_held = false;
    DWORD m_runningCopy = 0;
};
