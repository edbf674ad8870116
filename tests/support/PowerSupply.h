#pragma once
// The machine's power state for programs that run through tests/support/with-power-supply.sh:
// Wine reads /sys/class/power_supply at each GetSystemPowerStatus call, and that folder is this
// process's own.
#include <string>

// A mains adapter (plugged in or not) and a battery at the given percentage. False when this
// program was not started through the wrapper.
bool SetMachinePower(bool onMains, int batteryPercent);
