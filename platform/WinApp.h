#pragma once
// Application base with the per-user profile in the registry:
// HKEY_CURRENT_USER\Software\<registry key>\<program name>\<section>.
#include <windows.h>
#include <string>

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual bool InitInstance() { return true; }

    void SetRegistryKey(const wchar_t* registryKey);
    std::wstring GetProfileString(const wchar_t* section, const wchar_t* entry,
                                  const wchar_t* defaultValue = L"") const;
    bool WriteProfileString(const wchar_t* section, const wchar_t* entry, const std::wstring& value);
    UINT GetProfileInt(const wchar_t* section, const wchar_t* entry, int defaultValue) const;
    bool WriteProfileInt(const wchar_t* section, const wchar_t* entry, int value);

    // The program file's name without its extension; the profile's key under the registry key.
    const std::wstring& ProfileName() const { return m_profileName; }
    const std::wstring& RegistryKey() const { return m_registryKey; }
    // A section's key under HKEY_CURRENT_USER, for a worker that must not call the application;
    // empty before SetRegistryKey.
    std::wstring SectionKeyPath(const wchar_t* section) const;

    HWND m_mainWnd = nullptr;

private:
    std::wstring m_registryKey;
    std::wstring m_profileName;
};

// A profile value written under a section's key (CWinApp::SectionKeyPath) without the application
// object, as a worker writes one; false for an empty key or when the value could not be written.
bool WriteProfileStringAt(const std::wstring& sectionKey, const wchar_t* entry, const std::wstring& value);
bool WriteProfileIntAt(const std::wstring& sectionKey, const wchar_t* entry, int value);

// The one application object of the process.
CWinApp* AfxGetApp();
