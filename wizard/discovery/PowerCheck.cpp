#include "wizard/discovery/PowerCheck.h"

namespace {
constexpr BYTE kOnMains = 1;
constexpr BYTE kPercentUnknown = 255;
constexpr BYTE kMinPercentOnMains = 10;
constexpr BYTE kMinPercentOnBattery = 30;
}  // namespace

Outcome PowerFailureFor(const SYSTEM_POWER_STATUS& status) {
    const BYTE percent = status.BatteryLifePercent;
    // On mains the charger carries the flash, but an unreported battery may be missing or dead.
    if (status.ACLineStatus == kOnMains)
        return (percent < kMinPercentOnMains || percent == kPercentUnknown) ? Outcome::kLow10Power : Outcome::kNone;
    // Off mains, or mains not reported: the battery alone must last the whole flash.
    return (percent < kMinPercentOnBattery || percent == kPercentUnknown) ? Outcome::kLow30Power : Outcome::kNone;
}

Outcome PowerCheckFailure() {
    SYSTEM_POWER_STATUS status = {};
    if (!::GetSystemPowerStatus(&status)) return Outcome::kLow30Power;
    return PowerFailureFor(status);
}
