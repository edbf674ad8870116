#pragma once
// The Windows call that made this thread's last operation fail, and its code: kept where the
// failure happens, so that whoever logs the failure can say its cause, as support needs it.
#include <windows.h>

struct FailedCall {
    const wchar_t* call = nullptr;  // null: no failure recorded
    DWORD code = 0;
    explicit operator bool() const noexcept { return call != nullptr; }
};

// Records `call` as this thread's failure with `code`; returns false, so that a function can end
// with `return CallFailed(L"RegSetValueExW", status);`.
bool CallFailed(const wchar_t* call, DWORD code) noexcept;
// With the thread's last error.
bool CallFailed(const wchar_t* call) noexcept;
// For calls that return their code (the registry's): true for ERROR_SUCCESS, else recorded.
bool CallSucceeded(const wchar_t* call, LSTATUS status) noexcept;

// The failure recorded last on this thread, which is forgotten.
FailedCall TakeFailedCall() noexcept;
