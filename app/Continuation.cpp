/*
 * Reads and empties the record that carries the key path and firmware version over a restart: two
 * profile values and a machine-wide run-once entry.
 */
#include "app/Continuation.h"

#include "app/BiosSheet.h"
#include "platform/Holders.h"

void CBiosSheet::LoadContinuation() {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) return;
    // An absent value reads as the empty default, and DecideRunMode takes an empty path as nothing
    // recorded.
    m_keyPath = app->GetProfileString(kContinuationSection, kKeyPathValue, L"");
    m_serBiosVersion = app->GetProfileString(kContinuationSection, kSerBiosVersionValue, L"");
}

void ClearContinuation() {
    if (CWinApp* app = AfxGetApp()) {
        app->WriteProfileString(kContinuationSection, kKeyPathValue, L"");
        app->WriteProfileString(kContinuationSection, kSerBiosVersionValue, L"");
    }
    UniqueHKey runOnce;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, KEY_WRITE, runOnce.Put()) == ERROR_SUCCESS)
        ::RegDeleteValueW(runOnce.Get(), kRunOnceValue);
}
