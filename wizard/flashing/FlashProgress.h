#pragma once
// The update page's one bar over its three phases: the key backup and the start (0 to 33), the
// flash (33 to 66), the key injection after the restart (66 to 100). Reports are shares of a
// phase's work in percent.

enum class BarPhase {
    kPreparation,  // nothing shown yet: the bar stays at 0
    kFlash,
    kInjection,
};

// The bar's position for a report shown in the phase's third.
int FlashBarPosition(BarPhase phase, int report);

// The flash's report after `lineCount` complete output lines (more than 100 after 33 lines).
int FlashLineReport(int lineCount);

// The injection's report after its `chunkCount`-th chunk: 60, 70, 80 and 90 after the 5th, 10th,
// 15th and 20th; -1 when that chunk makes none.
int InjectionChunkReport(int chunkCount);
