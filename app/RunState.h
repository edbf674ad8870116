#pragma once
// The numbers that the pages hand on to one another: how far the run has come (m_stage), what a
// WM_STEP_DONE asks for, and the run-mode arguments of a continuation.

// m_stage: how far the run has come. The finish page chooses its text from it.
namespace Stage {
constexpr int kStart = 0;          // nothing decided yet
constexpr int kFailed = 1;         // ended early; m_resultText says why
constexpr int kUpToDate = 2;       // the installed firmware is the latest (or nothing was offered)
constexpr int kPostponed = 3;      // the user chose to update later
constexpr int kUpdateFound = 4;    // an update was offered and accepted, its image verified
constexpr int kKeySaved = 6;       // the product key is in the key file
constexpr int kImageWritten = 7;   // the firmware was written; the continuation run starts here
}  // namespace Stage

// WM_STEP_DONE's wParam.
namespace Step {
constexpr int kNextPage = 0;   // to a page: the page after it
constexpr int kOffer = 1;      // to the sheet: the offer page
constexpr int kFinish = -1;    // to the sheet: the finish page
}  // namespace Step

// The run-mode argument of a continuation; only zero against non-zero counts.
constexpr int kResumeFromRunOnce = 1612;  // what the run-once entry passes
constexpr int kResumeFromRecord = 1613;   // set when only the recorded key path says so
