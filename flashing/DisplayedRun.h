#pragma once
// A tool run whose lines appear in the update page's output box while the tool runs, with the
// run's progress reports and pauses between reads.
#include "flashing/ToolRun.h"

class CUpdatePage;

class DisplayedRun : public ToolRunSink {
public:
    enum class Kind { kFlash, kInjection };

    // Resets the page's line state and starts forwarding lines.
    DisplayedRun(CUpdatePage& page, Kind kind);
    void OnChunk(const char* chunk) override;
    void WhileRunning() override;

private:
    CUpdatePage& m_page;
    Kind m_kind;
    int m_chunks = 0;
};
