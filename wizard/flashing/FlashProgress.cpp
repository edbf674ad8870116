#include "wizard/flashing/FlashProgress.h"

int FlashBarPosition(BarPhase phase, int report) {
    const int share = report * 33 / 100;
    if (phase == BarPhase::kFlash) return share + 33 < 66 ? share + 33 : 66;
    if (phase == BarPhase::kInjection) return share + 66 < 100 ? share + 66 : 100;
    return 0;
}

int FlashLineReport(int lineCount) { return lineCount * 100 / 33; }

int InjectionChunkReport(int chunkCount) {
    if (chunkCount <= 0 || chunkCount > 20 || chunkCount % 5 != 0) return -1;
    return 50 + 2 * chunkCount;
}
