#pragma once
// A tool run whose lines reach the sink while the tool runs, with the run's progress reports
// and pauses between reads.
#include "domain/flashing/ToolRun.h"
#include "wizard/flashing/FlashSequence.h"

class ShownToolRun : public ToolRunSink {
public:
    enum class Kind { kFlash, kInjection };

    // Resets the output's line state and starts forwarding lines.
    ShownToolRun(CToolOutput& output, FlashSink& sink, Kind kind);
    void OnChunk(const char* chunk) override;
    void WhileRunning() override;
    // The tool has ended: its last line, ended or not, is shown and kept for the log.
    void Finish();

private:
    CToolOutput& m_output;
    FlashSink& m_sink;
    Kind m_kind;
    int m_chunks = 0;
    int m_reported = -1;
};
