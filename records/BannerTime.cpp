/*
 * Reads the time of the last banner refresh from the application's profile and writes a new one to
 * the same value. The key path found by the read travels in BannerTime, so the write needs no
 * application object.
 */
#include "records/BannerTime.h"

#include <windows.h>

#include "platform/Holders.h"
#include "platform/WinApp.h"

namespace {
const wchar_t kSection[] = L"BiosUpgrade";
const wchar_t kUpdateTime[] = L"Image Update Time";
}  // namespace

BannerTime ReadBannerTime() {
    BannerTime time;
    const CWinApp* app = AfxGetApp();
    // Leaves sectionKey empty, which turns a later WriteBannerTime into a no-op.
    if (app == nullptr || app->RegistryKey().empty() || app->ProfileName().empty()) return time;
    time.sectionKey = app->SectionKeyPath(kSection);
    time.last = static_cast<int>(app->GetProfileInt(kSection, kUpdateTime, 0));
    return time;
}

void WriteBannerTime(const BannerTime& where, int now) {
    if (where.sectionKey.empty()) return;
    UniqueHKey key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, where.sectionKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.Put(),
                          nullptr) != ERROR_SUCCESS)
        return;
    // The cast keeps all 32 bits, so a negative time comes back unchanged through the opposite
    // cast in ReadBannerTime.
    const DWORD value = static_cast<DWORD>(now);
    ::RegSetValueExW(key.Get(), kUpdateTime, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}
