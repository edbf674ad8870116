#include "flashing/DisplayedRun.h"

#include <windows.h>

#include "app/Messages.h"
#include "flashing/FlashProgress.h"
#include "flashing/UpdatePage.h"
#include "platform/Worker.h"

namespace {
constexpr DWORD kInjectionPauseMs = 200;
}  // namespace

DisplayedRun::DisplayedRun(CUpdatePage& page, Kind kind) : m_page(page), m_kind(kind) {
    m_page.ResetToolOutput();
    m_page.StartForwardingOutput();
}

void DisplayedRun::OnChunk(const char* chunk) { m_page.ProcessOutputChunk(chunk); }

void DisplayedRun::WhileRunning() {
    int report = -1;
    if (m_kind == Kind::kFlash) {
        report = FlashLineReport(m_page.LineCount());
    } else {
        report = InjectionChunkReport(++m_chunks);
    }
    if (report >= 0) PostFromWorker(m_page.GetSafeHwnd(), WM_FLASH_PROGRESS, static_cast<WPARAM>(report), 0);
    // The flash's pause is the read loop's own wait for the tool's next output: a quiet tool is
    // waited on, a chatty one is read at once instead of filling the pipe while we sleep.
    if (m_kind == Kind::kInjection) ::Sleep(kInjectionPauseMs);
}
