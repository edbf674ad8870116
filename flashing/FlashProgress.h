#pragma once
// The update page's one bar over its three stages: the key backup and the start (0 to 33), the
// flash (33 to 66), the key injection after the restart (66 to 100). Reports are shares of the
// current stage's work in percent.

// The bar's position for a report shown in the stage's third; 0 for a stage that has none.
int FlashBarPosition(int stage, int report);

// The flash's report after `lineCount` complete output lines (more than 100 after 33 lines).
int FlashLineReport(int lineCount);

// The injection's report after its `chunkCount`-th chunk: 60, 70, 80 and 90 after the 5th, 10th,
// 15th and 20th; -1 when that chunk makes none.
int InjectionChunkReport(int chunkCount);
