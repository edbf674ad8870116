/*
 * Keeps one failure per thread, the latest replacing the one before; the name is stored as a
 * pointer, so it must outlive the record, as a literal does.
 */
#include "platform/FailedCall.h"

namespace {
thread_local FailedCall t_failed;
}  // namespace

bool CallFailed(const wchar_t* call, DWORD code) noexcept {
    t_failed = {call, code};
    return false;
}

bool CallFailed(const wchar_t* call) noexcept { return CallFailed(call, ::GetLastError()); }

bool CallSucceeded(const wchar_t* call, LSTATUS status) noexcept {
    return status == ERROR_SUCCESS || CallFailed(call, static_cast<DWORD>(status));
}

FailedCall TakeFailedCall() noexcept {
    const FailedCall failed = t_failed;
    t_failed = FailedCall();
    return failed;
}
