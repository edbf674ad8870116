#include "app/RunEnd.h"

#include <string>

#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "app/RunState.h"
#include "platform/Worker.h"

void EndRun(const wchar_t* textName, int stage) {
    CBiosSheet* sheet = g_pBiosSheet;
    if (sheet == nullptr) return;
    if (textName != nullptr) {
        std::wstring text;
        sheet->LookupString(textName, text);
        SetResultText(text);
    }
    sheet->m_stage = stage;
    PostFromWorker(sheet->GetSafeHwnd(), WM_STEP_DONE, static_cast<WPARAM>(Step::kFinish), 0);
}
