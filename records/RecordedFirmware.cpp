/*
 * Keeps a BIOS date and version as two strings in the application's profile section under the
 * current user. Loading goes through the application object, while saving takes the key path that
 * RecordedBiosInfoKey returned, so it can run without that object.
 */
#include "records/RecordedFirmware.h"

#include <windows.h>

#include "platform/Holders.h"
#include "platform/WinApp.h"

namespace {
constexpr wchar_t kSection[] = L"BiosUpgrade";
constexpr wchar_t kDateValue[] = L"BiosReleaseDate";
constexpr wchar_t kVersionValue[] = L"BiosVersion";

// REG_SZ data is sized in bytes and includes the terminating null: a four-character value is
// stored as 10 bytes.
bool WriteString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}
}  // namespace

std::wstring RecordedBiosInfoKey() {
    const CWinApp* app = AfxGetApp();
    // The empty path returned here makes SaveRecordedBiosInfo do nothing.
    if (app == nullptr || app->RegistryKey().empty() || app->ProfileName().empty()) return {};
    return app->SectionKeyPath(kSection);
}

RecordedBiosInfo LoadRecordedBiosInfo() {
    RecordedBiosInfo recorded;
    if (const CWinApp* app = AfxGetApp()) {
        recorded.date = app->GetProfileString(kSection, kDateValue);
        recorded.version = app->GetProfileString(kSection, kVersionValue);
    }
    return recorded;
}

void SaveRecordedBiosInfo(const std::wstring& key, const std::wstring& date, const std::wstring& version) {
    if (key.empty()) return;
    UniqueHKey section;
    // Opens the section or creates it when it does not exist yet, so a first save needs no
    // preparation.
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, section.Put(), nullptr) !=
        ERROR_SUCCESS)
        return;
    WriteString(section.Get(), kDateValue, date);
    WriteString(section.Get(), kVersionValue, version);
}
