#include "discovery/DeviceEligibility.h"

#include <windows.h>

#include "platform/Holders.h"
#include "strings/AsciiCase.h"

namespace {
constexpr wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr DWORD kValueBufferBytes = 255;

bool ReadString(HKEY key, const wchar_t* valueName, std::wstring& value) {
    wchar_t buffer[kValueBufferBytes / sizeof(wchar_t) + 1] = {};
    DWORD type = 0;
    DWORD bytes = kValueBufferBytes;
    if (::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    value.assign(buffer, wcsnlen(buffer, bytes / sizeof(wchar_t)));
    return true;
}
}  // namespace

bool ReadBiosRegistryString(const wchar_t* valueName, std::wstring& value) {
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBiosKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return false;
    return ReadString(key.Get(), valueName, value);
}

bool ReadBoardInfo(std::wstring& manufacturer, std::wstring& product) {
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBiosKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return false;
    return ReadString(key.Get(), L"BaseBoardManufacturer", manufacturer) &&
           ReadString(key.Get(), L"BaseBoardProduct", product);
}

bool IsSupportedDevice() {
    std::wstring manufacturer;
    std::wstring product;
    if (!ReadBoardInfo(manufacturer, product)) return false;
    return EqualsIgnoringAsciiCase(manufacturer, L"MORVANE") && EqualsIgnoringAsciiCase(product, L"vOXA");
}
