#include "wizard/startup/RunningWizard.h"

namespace {
constexpr const wchar_t kWizardWindowProperty[] = L"Quorvel-cdc86389e859.Wizard";

struct Search {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindMarkedWindow(HWND hwnd, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    if (::GetPropW(hwnd, kWizardWindowProperty) == nullptr || !::IsWindowVisible(hwnd)) return TRUE;
    DWORD processId = 0;
    ::GetWindowThreadProcessId(hwnd, &processId);
    if (processId != search.processId) return TRUE;
    search.found = hwnd;
    return FALSE;
}
}  // namespace

void MarkWizardWindow(HWND sheet) { ::SetPropW(sheet, kWizardWindowProperty, reinterpret_cast<HANDLE>(1)); }

void UnmarkWizardWindow(HWND sheet) { ::RemovePropW(sheet, kWizardWindowProperty); }

HWND FindRunningWizard(DWORD processId) {
    Search search = {processId, nullptr};
    if (processId == 0 || processId == ::GetCurrentProcessId()) return nullptr;
    ::EnumWindows(&FindMarkedWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void BringWizardToFront(HWND wizard) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(wizard, &processId);
    // The restore runs on the wizard's own thread and activates the window there: that process
    // may take the foreground only when the one holding it allows it.
    if (processId != 0) ::AllowSetForegroundWindow(processId);
    // Asynchronous, so that a wizard that does not answer cannot hold this start.
    if (::IsIconic(wizard)) ::ShowWindowAsync(wizard, SW_RESTORE);
    HWND front = ::GetLastActivePopup(wizard);
    ::SetForegroundWindow(front != nullptr ? front : wizard);
}
