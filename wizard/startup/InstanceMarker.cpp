#include "wizard/startup/InstanceMarker.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>

#include "platform/AdminOnlySecurity.h"

namespace {
// Another copy reads the lock while it is held; nobody else opens it for writing or deleting.
constexpr DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

bool WriteProcessId(HANDLE lock) noexcept {
    char text[16] = {};
    const int length = ::snprintf(text, sizeof(text), "%lu", ::GetCurrentProcessId());
    DWORD written = 0;
    LARGE_INTEGER start = {};
    return ::SetFilePointerEx(lock, start, nullptr, FILE_BEGIN) && ::SetEndOfFile(lock) &&
           ::WriteFile(lock, text, static_cast<DWORD>(length), &written, nullptr) && written == static_cast<DWORD>(length);
}

DWORD ReadProcessId(const std::wstring& path) noexcept {
    const UniqueHandle lock(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    char text[16] = {};
    DWORD got = 0;
    if (!lock || !::ReadFile(lock.Get(), text, sizeof(text) - 1, &got, nullptr)) return 0;
    char* end = nullptr;
    const unsigned long id = std::strtoul(text, &end, 10);
    return end == text + got && got > 0 ? static_cast<DWORD>(id) : 0;
}

// An earlier version's mark: made by an administrator or the system. What a user made at the
// name (an event of his own, or another kind of object) proves nothing.
bool IsEarlierVersionsMark(HANDLE event) noexcept {
    PSID owner = nullptr;
    UniqueLocal descriptor;
    if (::GetSecurityInfo(event, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put())) != ERROR_SUCCESS)
        return false;
    return owner != nullptr && ::IsValidSid(owner) &&
           (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid));
}
}  // namespace

std::wstring InstanceLockFolder() {
    wchar_t path[MAX_PATH] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path) : std::wstring();
}

InstanceMarker::InstanceMarker(const std::wstring& folder) noexcept {
    if (folder.empty()) return;
    UniqueLocal fileSecurity;
    if (!BuildAdminOnlyDescriptor(AdminOnlyFor::File, fileSecurity)) return;
    SECURITY_ATTRIBUTES fileAttributes = {sizeof(fileAttributes), fileSecurity.Get(), FALSE};
    const std::wstring path = folder + L"\\" + kInstanceLockFile;
    // A lock left by a power cut is taken over; only an administrator could have made it.
    m_lock.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kHeldSharing, &fileAttributes, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
    if (!m_lock) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION) m_runningCopy = ReadProcessId(path);
        return;
    }
    if (!WriteProcessId(m_lock.Get())) {
        m_lock.Reset();
        return;
    }
    // Owned by Administrators, as the earlier versions' marks were when they ran elevated.
    UniqueLocal eventSecurity;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)", SDDL_REVISION_1,
                                                                reinterpret_cast<PSECURITY_DESCRIPTOR*>(eventSecurity.Put()),
                                                                nullptr))
        eventSecurity.Reset();
    SECURITY_ATTRIBUTES eventAttributes = {sizeof(eventAttributes), eventSecurity.Get(), FALSE};
    const HANDLE event = ::CreateEventW(&eventAttributes, TRUE, FALSE, kSingleInstanceMarker);
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (event != nullptr && existed && IsEarlierVersionsMark(event)) {
        ::CloseHandle(event);
        m_lock.Reset();
        return;
    }
    // Not our own when it existed: held only while it is ours, so that it ends with its maker.
    if (event != nullptr && !existed) m_event.Reset(event);
    else if (event != nullptr) ::CloseHandle(event);
    m_held = true;
}
