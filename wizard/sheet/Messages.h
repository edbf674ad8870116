#pragma once
// The wizard's own window messages.
#include <windows.h>

constexpr UINT WM_STEP_DONE = WM_USER + 103;          // 1127: a step ended; -1 finish page, 1 offer page, 0 next page
constexpr UINT WM_TRANSFER_PROGRESS = WM_USER + 104;  // 1128: bytes so far (or a position), total (or 0)
constexpr UINT WM_FLASH_PROGRESS = WM_USER + 105;     // 1129: share of the phase in percent, the BarPhase
constexpr UINT WM_TOOL_OUTPUT = WM_USER + 106;        // 1130: lines of tool output (sent)
constexpr UINT WM_BANNER_REFRESHED = WM_USER + 107;   // 1131: a new banner picture is on disk
constexpr UINT WM_WORKER_RESULT = WM_USER + 108;      // 1132: a worker's result (PostResult)

// WM_STEP_DONE's wParam.
namespace Step {
constexpr int kNextPage = 0;   // to a page: the page after it
constexpr int kOffer = 1;      // to the sheet: the offer page
constexpr int kFinish = -1;    // to the sheet: the finish page
}  // namespace Step

// Private to the sheet: shows the active page's looked-up title in the title bar once the page
// change has finished.
constexpr UINT WM_APPLY_PAGE_TITLE = WM_APP + 1;
