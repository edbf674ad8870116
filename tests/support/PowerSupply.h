#pragma once
// The machine's power state for programs that run through tests/support/with-power-supply.sh:
// Wine reads /sys/class/power_supply at each GetSystemPowerStatus call, and that folder is this
// process's own.
#include <string>

// A mains adapter (plugged in or not) and a battery at the given percentage. False when this
// program was not started through the wrapper.
bool SetMachinePower(bool onMains, int batteryPercent);

// The folder that stands for /sys/class/power_supply in this process, as a Windows path; false
// when this program was not started through the wrapper.
bool PowerSupplyRoot(std::wstring& root);
// One value file of a supply, as the kernel shows it (the value and a line feed).
bool WritePowerSupplyValue(const std::wstring& supplyDir, const wchar_t* file, const std::string& value);
