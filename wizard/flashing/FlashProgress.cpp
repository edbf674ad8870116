/*
 * Turns a phase's percentage into a position on one bar, rounding down: flash report 33 gives 10 +
 * 18 = 28.
 */
#include "wizard/flashing/FlashProgress.h"

int FlashBarPosition(BarPhase phase, int report) {
    // kNotMeasured (-1) is clamped to 0, the phase's start.
    const int share = report < 0 ? 0 : report > 100 ? 100 : report;
    switch (phase) {
    case BarPhase::kPreparation:
        return share * 10 / 100;
    case BarPhase::kFlash:
        return 10 + share * 56 / 100;
    case BarPhase::kInjection:
        return 66 + share * 34 / 100;
    }
    return 0;
}

int InjectionChunkReport(int chunkCount) {
    if (chunkCount <= 0 || chunkCount > 20 || chunkCount % 5 != 0) return -1;
    return 50 + 2 * chunkCount;
}
