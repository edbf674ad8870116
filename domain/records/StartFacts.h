#pragma once
// What a start finds on the machine, gathered for the update's state machine.
#include <string>

#include "domain/records/UpdateMachine.h"
#include "domain/records/UpdateRecord.h"

// The facts for DecideStart from the record (none when `recordFound` is false), the firmware's
// reported date, the volatile boot mark, the flash tool's process and the machine's identity.
StartFacts GatherStartFacts(bool recordFound, const UpdateRecord& record);
