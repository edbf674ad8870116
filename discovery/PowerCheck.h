#pragma once
// Whether the battery allows a firmware update to start: a flash cut short by a flat battery
// leaves the tablet unable to boot.
#include <windows.h>

// nullptr when the run may go on, else the string-table name of the reason it may not:
// "low_10_power" on mains, "low_30_power" otherwise.
const wchar_t* PowerFailureFor(const SYSTEM_POWER_STATUS& status);

// The same for the machine's power state now; a state that cannot be read counts as too low.
const wchar_t* PowerCheckFailure();
