/*
 * Ends a run early by storing its outcome on the sheet, then posting the move to the finish page.
 * The post comes last, so the page finds the name, text and stage already set.
 */
#include "app/RunEnd.h"

#include <string>

#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "app/RunLog.h"
#include "app/RunState.h"
#include "platform/Worker.h"

void EndRun(const wchar_t* textName, int stage) { EndRun(textName, stage, nullptr); }

void EndRun(const wchar_t* textName, int stage, const wchar_t* fallbackName) {
    CBiosSheet* sheet = g_pBiosSheet;
    if (sheet == nullptr) return;
    // A null name empties the recorded name but leaves an earlier result text as it was.
    sheet->m_resultName = textName != nullptr ? textName : L"";
    if (textName != nullptr) {
        std::wstring text;
        if (!sheet->LookupString(textName, text) && fallbackName != nullptr) sheet->LookupString(fallbackName, text);
        SetResultText(text);
        WriteRunLog(L"The run ends early: \"" + std::wstring(textName) + L"\" (stage " + std::to_wstring(stage) + L")");
    }
    sheet->m_stage = stage;
    PostFromWorker(sheet->GetSafeHwnd(), WM_STEP_DONE, static_cast<WPARAM>(Step::kFinish), 0);
}
