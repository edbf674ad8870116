/*
 * Keeps text and integer settings in the current user's registry, one key per section.
 * Constructing the application object fixes the program's part of the key path and publishes the
 * object for AfxGetApp. SetRegistryKey has to come before the profile calls: until then reads give
 * the caller's default and writes give false. The member writers only build the key path and pass
 * it to the free functions, which use nothing but their arguments.
 */
#include "platform/WinApp.h"

#include "platform/Holders.h"
#include "platform/ModulePath.h"

namespace {
CWinApp* g_app = nullptr;

// Read whole however deep the program's folder: a cut path would name another profile.
std::wstring ModuleBaseName() {
    std::wstring name;
    if (!ModuleFilePath(name)) return {};
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    // Cuts at the last dot only: "my.tool.exe" gives "my.tool".
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return name;
}
}  // namespace

CWinApp::CWinApp() : m_profileName(ModuleBaseName()) { g_app = this; }

CWinApp::~CWinApp() {
    // Each constructor overwrites the pointer, so an older object that goes must not clear its
    // successor's.
    if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

void CWinApp::SetRegistryKey(const wchar_t* registryKey) { m_registryKey = registryKey ? registryKey : L""; }

std::wstring CWinApp::SectionKeyPath(const wchar_t* section) const {
    if (m_registryKey.empty() || m_profileName.empty()) return {};
    return L"Software\\" + m_registryKey + L"\\" + m_profileName + L"\\" + section;
}

std::wstring CWinApp::GetProfileString(const wchar_t* section, const wchar_t* entry,
                                       const wchar_t* defaultValue) const {
    std::wstring result = defaultValue ? defaultValue : L"";
    if (m_registryKey.empty() || m_profileName.empty()) return result;
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, SectionKeyPath(section).c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return result;
    DWORD type = 0;
    DWORD bytes = 0;
    // This first query gets only type and size. REG_EXPAND_SZ is accepted too, but its variables
    // come back unexpanded.
    if (::RegQueryValueExW(key.Get(), entry, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return result;
    // One character more than stored, since registry text may lack its terminator: "abc" in 6
    // bytes gets 4 characters, the last left zero. A value that outgrew this buffer since the size
    // query fails the second read and yields the default.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key.Get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size) !=
        ERROR_SUCCESS)
        return result;
    value.resize(wcsnlen(value.c_str(), size / sizeof(wchar_t)));
    return value;
}

bool CWinApp::WriteProfileString(const wchar_t* section, const wchar_t* entry, const std::wstring& value) {
    if (m_registryKey.empty() || m_profileName.empty()) return false;
    return WriteProfileStringAt(SectionKeyPath(section), entry, value);
}

UINT CWinApp::GetProfileInt(const wchar_t* section, const wchar_t* entry, int defaultValue) const {
    if (m_registryKey.empty() || m_profileName.empty()) return static_cast<UINT>(defaultValue);
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, SectionKeyPath(section).c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return static_cast<UINT>(defaultValue);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    // Data longer than four bytes fails the call; shorter data of another type gets through and is
    // caught by the type test.
    if (::RegQueryValueExW(key.Get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return static_cast<UINT>(defaultValue);
    return value;
}

bool CWinApp::WriteProfileInt(const wchar_t* section, const wchar_t* entry, int value) {
    if (m_registryKey.empty() || m_profileName.empty()) return false;
    return WriteProfileIntAt(SectionKeyPath(section), entry, value);
}

bool WriteProfileStringAt(const std::wstring& sectionKey, const wchar_t* entry, const std::wstring& value) {
    UniqueHKey key;
    if (sectionKey.empty() || ::RegCreateKeyExW(HKEY_CURRENT_USER, sectionKey.c_str(), 0, nullptr, 0, KEY_WRITE,
                                                nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
        return false;
    // Counted in bytes, terminator included: "abc" takes (3 + 1) * 2 = 8.
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key.Get(), entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
           ERROR_SUCCESS;
}

bool WriteProfileIntAt(const std::wstring& sectionKey, const wchar_t* entry, int value) {
    UniqueHKey key;
    if (sectionKey.empty() || ::RegCreateKeyExW(HKEY_CURRENT_USER, sectionKey.c_str(), 0, nullptr, 0, KEY_WRITE,
                                                nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
        return false;
    // A negative number keeps its bits: -1 is stored as 0xFFFFFFFF, which GetProfileInt returns as
    // 4294967295.
    const DWORD data = static_cast<DWORD>(value);
    return ::RegSetValueExW(key.Get(), entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)) ==
           ERROR_SUCCESS;
}
