#include "wizard/flashing/ShownToolRun.h"

#include <windows.h>

namespace {
constexpr DWORD kInjectionPauseMs = 200;
}  // namespace

ShownToolRun::ShownToolRun(CToolOutput& output, FlashSink& sink, Kind kind) : m_output(output), m_sink(sink), m_kind(kind) {
    m_output.Reset();
    m_output.StartForwarding();
}

void ShownToolRun::OnChunk(const char* chunk) {
    m_output.ProcessOutputChunk(chunk, [this](const std::wstring& lines) { m_sink.ShowOutput(lines); });
}

void ShownToolRun::Finish() {
    m_output.Finish([this](const std::wstring& lines) { m_sink.ShowOutput(lines); });
}

void ShownToolRun::WhileRunning() {
    if (m_kind == Kind::kFlash) {
        // Only a percentage the tool printed measures the write; reported once each.
        const int percent = m_output.Percent();
        if (percent >= 0 && percent != m_reported) m_sink.ReportProgress(percent, BarPhase::kFlash);
        m_reported = percent;
        // The flash's pause is the read loop's own wait for the tool's next output: a quiet tool is
        // waited on, a chatty one is read at once instead of filling the pipe while we sleep.
        return;
    }
    const int report = InjectionChunkReport(++m_chunks);
    if (report >= 0) m_sink.ReportProgress(report, BarPhase::kInjection);
    ::Sleep(kInjectionPauseMs);
}
