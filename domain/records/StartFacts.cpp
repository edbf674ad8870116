/*
 * Turns the update record and the machine's present state into the facts a start is decided on.
 * Without a record the remaining facts keep their defaults and nothing on the machine is queried.
 */
#include "domain/records/StartFacts.h"

#include "domain/discovery/BiosRegistry.h"
#include "domain/discovery/Rollout.h"
#include "domain/records/SavedKey.h"
#include "domain/strings/AsciiCase.h"

StartFacts GatherStartFacts(bool recordFound, const UpdateRecord& record) {
    StartFacts facts;
    facts.recordFound = recordFound;
    if (!recordFound) return facts;
    facts.phase = record.phase;
    std::wstring machine;
    // An unreadable identity is left empty, which RecordOfThisMachine takes as a match.
    if (!ReadMachineGuid(machine)) machine.clear();
    facts.recordOfThisMachine = RecordOfThisMachine(record, machine);
    std::wstring installedDate;
    // With no target date or no readable installed date, `firmware` keeps its default: neither
    // target nor other.
    if (!record.targetDate.empty() && ReadBiosRegistryString(L"BIOSReleaseDate", installedDate))
        facts.firmware = EqualsIgnoringAsciiCase(installedDate, record.targetDate) ? RunningFirmware::kTarget
                                                                                 : RunningFirmware::kOther;
    // A record without a mark is the previous release's: this one never flashes without it.
    facts.sameBoot = record.bootMark != 0 ? BootMarkStands(record.bootMark) : FlashBeganThisBoot(record.flashTime);
    // The recorded process is looked up only in the flashing phase.
    facts.flashRunning = record.phase == UpdatePhase::kFlashing && RecordedFlashRuns(record);
    return facts;
}
