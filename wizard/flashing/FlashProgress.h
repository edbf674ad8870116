#pragma once
// The update page's one bar over the phases of both runs: the key backup (0 to 10), the flash
// (10 to 66), and after the restart the key injection (66 to 100). Reports are shares of a
// phase's work in percent; the page never moves the bar back.

enum class BarPhase {
    kPreparation,
    kFlash,
    kInjection,
};

// A report that the phase runs with nothing to measure: the page shows that it is alive instead.
constexpr int kNotMeasured = -1;

// The bar's position for a report in the phase's range.
int FlashBarPosition(BarPhase phase, int report);

// The injection's report after its `chunkCount`-th chunk: 60, 70, 80 and 90 after the 5th, 10th,
// 15th and 20th; -1 when that chunk makes none.
int InjectionChunkReport(int chunkCount);
