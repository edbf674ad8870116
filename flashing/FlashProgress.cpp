#include "flashing/FlashProgress.h"

#include "app/RunState.h"

int FlashBarPosition(int stage, int report) {
    // Whole-number division: report 50 gives 16, so 49 in the flash stage. Forty output lines
    // report 121, a share of 39, and the bar is held at 66.
    const int share = report * 33 / 100;
    if (stage == Stage::kKeySaved) return share + 33 < 66 ? share + 33 : 66;
    if (stage == Stage::kImageWritten) return share + 66 < 100 ? share + 66 : 100;
    return 0;
}

int FlashLineReport(int lineCount) { return lineCount * 100 / 33; }

int InjectionChunkReport(int chunkCount) {
    if (chunkCount <= 0 || chunkCount > 20 || chunkCount % 5 != 0) return -1;
    return 50 + 2 * chunkCount;
}
