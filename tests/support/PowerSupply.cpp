/*
 * Describes a mains adapter and a battery as two folders of small text files below a root named by
 * an environment variable. The root is resolved first, and without it nothing is written.
 */
#include "support/PowerSupply.h"

#include <windows.h>

#include "support/TempFolder.h"

bool PowerSupplyRoot(std::wstring& root) {
    wchar_t dir[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"BIOS_TEST_POWER_SUPPLY_DIR", dir, MAX_PATH);
    // Zero means unset or empty; a value too long for the buffer returns the size it needs, which
    // is MAX_PATH or more.
    if (length == 0 || length >= MAX_PATH) return false;
    // A Linux path, seen through Wine's Z: drive.
    root = L"Z:" + std::wstring(dir);
    for (wchar_t& c : root)
        if (c == L'/') c = L'\\';
    return FileExists(root);
}

bool WritePowerSupplyValue(const std::wstring& supplyDir, const wchar_t* file, const std::string& value) {
    return FileExists(TempFolderWriteTo(supplyDir, file, value + "\n"));
}

namespace {
bool WriteValue(const std::wstring& dir, const wchar_t* file, const std::string& value) {
    return WritePowerSupplyValue(dir, file, value);
}
}  // namespace

bool SetMachinePower(bool onMains, int batteryPercent) {
    std::wstring root;
    if (!PowerSupplyRoot(root)) return false;
    const std::wstring mains = root + L"\\AC";
    const std::wstring battery = root + L"\\BAT0";
    ::CreateDirectoryW(mains.c_str(), nullptr);
    ::CreateDirectoryW(battery.c_str(), nullptr);
    // The chain stops at the first file that fails. The charge follows the percentage: 80 gives 80
    // * 50000 = 4000000, which is 80 % of the full 5000000.
    return WriteValue(mains, L"type", "Mains") && WriteValue(mains, L"online", onMains ? "1" : "0") &&
           WriteValue(battery, L"type", "Battery") && WriteValue(battery, L"present", "1") &&
           WriteValue(battery, L"status", onMains ? "Charging" : "Discharging") &&
           WriteValue(battery, L"capacity", std::to_string(batteryPercent)) &&
           WriteValue(battery, L"voltage_now", "7600000") && WriteValue(battery, L"charge_full", "5000000") &&
           WriteValue(battery, L"charge_now", std::to_string(batteryPercent * 50000)) &&
           WriteValue(battery, L"current_now", "1000000");
}
