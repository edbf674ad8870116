/*
 * Reads string values from the firmware's registry key, opening it for each call and closing it
 * through its holder.
 */
#include "domain/discovery/BiosRegistry.h"

#include <windows.h>

#include "platform/Holders.h"

namespace {
constexpr wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr DWORD kValueBufferBytes = 255;

bool ReadString(HKEY key, const wchar_t* valueName, std::wstring& value) {
    // 255 / 2 + 1 gives 128 characters, or 256 bytes, one more than the call may fill. A longer
    // value makes the query fail and is not cut short.
    wchar_t buffer[kValueBufferBytes / sizeof(wchar_t) + 1] = {};
    DWORD type = 0;
    DWORD bytes = kValueBufferBytes;
    if (::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // Registry strings may lack a terminator, so the length is bounded by the bytes returned:
    // "ABC" with its terminator gives 8 bytes, a limit of 4 and a length of 3.
    value.assign(buffer, wcsnlen(buffer, bytes / sizeof(wchar_t)));
    return true;
}

bool OpenBiosKey(UniqueHKey& key) {
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBiosKey, 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}
}  // namespace

bool ReadBiosRegistryString(const wchar_t* valueName, std::wstring& value) {
    UniqueHKey key;
    return OpenBiosKey(key) && ReadString(key.Get(), valueName, value);
}

bool ReadBiosRegistryStrings(const wchar_t* firstName, std::wstring& first, const wchar_t* secondName,
                             std::wstring& second) {
    UniqueHKey key;
    // If the second read fails, the first output has already been overwritten.
    return OpenBiosKey(key) && ReadString(key.Get(), firstName, first) && ReadString(key.Get(), secondName, second);
}
