/*
 * Runs tests of this same program again in a child process that sees another display scale. The
 * scale goes through a registry value and the other parameters through environment variables.
 * Scoped objects in RunTestsAtDpi hold both until the child has ended, been killed or failed to
 * start, and their destructors undo them on every return path. In the child, AskedDpi and
 * AskedSetting read the variables back.
 */
#include "support/DisplayScale.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "support/TempFolder.h"

namespace {
const wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
const wchar_t kLogPixels[] = L"LogPixels";

// The prefix's LogPixels set to a value while it lives, then put back (or removed) as it was.
class LogPixelsSetting {
public:
    explicit LogPixelsSetting(DWORD dpi) {
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                              &m_key, nullptr) != ERROR_SUCCESS)
            return;
        DWORD size = sizeof(m_old);
        DWORD type = 0;
        m_hadValue = ::RegQueryValueExW(m_key, kLogPixels, nullptr, &type, reinterpret_cast<BYTE*>(&m_old), &size) ==
                         ERROR_SUCCESS && type == REG_DWORD;
        m_set = ::RegSetValueExW(m_key, kLogPixels, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi)) ==
                ERROR_SUCCESS;
    }
    ~LogPixelsSetting() {
        if (m_key == nullptr) return;
        if (m_hadValue) ::RegSetValueExW(m_key, kLogPixels, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&m_old), sizeof(m_old));
        else ::RegDeleteValueW(m_key, kLogPixels);
        ::RegCloseKey(m_key);
    }
    LogPixelsSetting(const LogPixelsSetting&) = delete;
    LogPixelsSetting& operator=(const LogPixelsSetting&) = delete;
    bool Set() const { return m_set; }

private:
    HKEY m_key = nullptr;
    DWORD m_old = 0;
    bool m_hadValue = false;
    bool m_set = false;
};

// A variable of this process set while it lives, for the children it starts.
class EnvironmentSetting {
public:
    EnvironmentSetting(std::wstring name, const std::wstring& value) : m_name(std::move(name)) {
        ::SetEnvironmentVariableW(m_name.c_str(), value.c_str());
    }
    // Null removes the variable; a value it had before is not brought back.
    ~EnvironmentSetting() { ::SetEnvironmentVariableW(m_name.c_str(), nullptr); }

private:
    std::wstring m_name;
};
}  // namespace

std::wstring AskedSetting(const wchar_t* name) {
    const wchar_t* value = _wgetenv((std::wstring(L"BIOS_TEST_") + name).c_str());
    return value == nullptr ? std::wstring() : std::wstring(value);
}

// _wtoi turns the empty text of a missing variable into 0.
int AskedDpi() { return _wtoi(AskedSetting(L"DPI").c_str()); }

bool RunTestsAtDpi(int dpi, const std::string& filter, ChildProcess& child,
                   std::initializer_list<std::pair<const wchar_t*, std::wstring>> environment) {
    wchar_t program[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    // Held by pointer because the vector relocates its elements as it grows: an EnvironmentSetting
    // stored by value would be copied, and destroying the old copy would remove the variable
    // before the child started.
    std::vector<std::unique_ptr<EnvironmentSetting>> variables;
    variables.emplace_back(new EnvironmentSetting(L"BIOS_TEST_DPI", std::to_wstring(dpi)));
    for (const auto& pair : environment)
        variables.emplace_back(new EnvironmentSetting(std::wstring(L"BIOS_TEST_") + pair.first, pair.second));
    LogPixelsSetting scale(static_cast<DWORD>(dpi));
    if (!scale.Set()) return false;
    if (!child.Start(program, L"\"" + std::wstring(program) + L"\" --gtest_filter=" + Widen(filter), FirstMark::Output()))
        return false;
    // True says only that the child ended: whether its tests passed is for the caller to read from
    // ExitCode and Output.
    if (child.Wait(120000)) return true;
    child.Kill();
    return false;
}

void ExpectPassesAtEachScale(const std::string& test) {
    for (int dpi : {96, 144, 192}) {
        SCOPED_TRACE(dpi);
        ChildProcess run;
        ASSERT_TRUE(RunTestsAtDpi(dpi, test, run));
        EXPECT_EQ(run.ExitCode(), 0u) << run.Output();
        // An exit code of 0 also comes from a filter that selects no test, so the summary must
        // name one passed test.
        EXPECT_NE(run.Output().find("[  PASSED  ] 1 test"), std::string::npos) << run.Output();
    }
}
