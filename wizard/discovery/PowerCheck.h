#pragma once
// Whether the battery allows a firmware update to start: a flash cut short by a flat battery
// leaves the tablet unable to boot.
#include <windows.h>

#include "wizard/sheet/Outcome.h"

// Outcome::kNone when the run may go on, else the reason it may not: kLow10Power on mains,
// kLow30Power otherwise.
Outcome PowerFailureFor(const SYSTEM_POWER_STATUS& status);

// The same for the machine's power state now; a state that cannot be read counts as too low.
Outcome PowerCheckFailure();
