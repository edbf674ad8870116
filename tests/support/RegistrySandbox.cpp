/*
 * Redirects the process's two predefined roots to keys under the real HKEY_CURRENT_USER, and
 * offers helpers that read and write through whichever root they are given. The constructor
 * creates both keys and then overrides the roots; the destructor lifts the overrides before it
 * deletes, so that the path is looked up in the real registry again. The path is held in one
 * file-wide variable, so two sandboxes must not overlap in a process.
 */
#include "support/RegistrySandbox.h"

#include <atomic>

#include "platform/Holders.h"

namespace {
const wchar_t kSandboxRoot[] = L"Software\\BiosUpgradeTestSandbox";
std::atomic<int> g_counter{0};
std::wstring g_sandboxPath;
}  // namespace

RegistrySandbox::RegistrySandbox() {
    // Process 1234 gets a key ending in "1234-1" for its first sandbox and "1234-2" for its
    // second, so parallel test processes and successive tests do not meet.
    g_sandboxPath = std::wstring(kSandboxRoot) + L"\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                    std::to_wstring(++g_counter);
    // Both keys must be created before the overrides: afterwards HKEY_CURRENT_USER would itself
    // lead into the sandbox.
    UniqueHKey machine;
    UniqueHKey user;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, (g_sandboxPath + L"\\HKLM").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      machine.Put(), nullptr);
    ::RegCreateKeyExW(HKEY_CURRENT_USER, (g_sandboxPath + L"\\HKCU").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      user.Put(), nullptr);
    // Wine reads the computer name through the process's HKLM, which the sandbox replaces (Windows
    // reads the machine's own): the Task Scheduler, for one, asks for it.
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    const bool named = ::GetComputerNameW(computer, &length) != FALSE;
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine.Get());
    ::RegOverridePredefKey(HKEY_CURRENT_USER, user.Get());
    // Written after the override, so these land in the sandbox's machine key and not in the real
    // one.
    if (named)
        for (const wchar_t* key : {L"System\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName",
                                   L"System\\CurrentControlSet\\Control\\ComputerName\\ComputerName"})
            WriteRegString(HKEY_LOCAL_MACHINE, key, L"ComputerName", computer);
}

// Deletes this sandbox's own subtree only; the parent key stays, as other processes may have
// theirs in it.
RegistrySandbox::~RegistrySandbox() {
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, g_sandboxPath.c_str());
}

std::wstring SandboxMachineKey() { return g_sandboxPath + L"\\HKLM"; }

// Creates the key when it is missing, and returns silently when that fails. The stored size counts
// the terminator: "AB" takes 3 units, 6 bytes.
void WriteRegString(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    UniqueHKey k;
    if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, k.Put(), nullptr) != ERROR_SUCCESS)
        return;
    ::RegSetValueExW(k.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void WriteRegDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value) {
    UniqueHKey k;
    if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, k.Put(), nullptr) != ERROR_SUCCESS)
        return;
    ::RegSetValueExW(k.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// A missing key or value is passed over without a report.
void DeleteRegValue(HKEY root, const std::wstring& key, const std::wstring& name) {
    UniqueHKey k;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_WRITE, k.Put()) == ERROR_SUCCESS)
        ::RegDeleteValueW(k.Get(), name.c_str());
}

std::wstring ReadRegString(HKEY root, const std::wstring& key, const std::wstring& name, bool* exists) {
    if (exists) *exists = false;
    wchar_t buffer[2048] = {};
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    // The type filter makes a number read as absent, with an empty result.
    if (::RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
        return {};
    if (exists) *exists = true;
    return buffer;
}

bool ReadRegDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD& value) {
    DWORD bytes = sizeof(value);
    return ::RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &bytes) == ERROR_SUCCESS;
}

std::wstring ProfileKey(const std::wstring& program, const std::wstring& section) {
    return L"Software\\BiosUpgrade\\" + program + L"\\" + section;
}

std::wstring ThisProgramName() {
    wchar_t path[MAX_PATH] = {};
    // The call fills the buffer before the string is built from it, since arguments are evaluated
    // first.
    std::wstring name(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    // Without a backslash, npos + 1 wraps to 0 and nothing is erased. Only the last extension goes
    // below: "C:\t\a.b.exe" gives "a.b".
    name.erase(0, name.find_last_of(L'\\') + 1);
    return name.substr(0, name.find_last_of(L'.'));
}
