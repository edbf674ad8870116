#pragma once
// Which run a start makes, from its argument and the key path recorded by an earlier firmware write.
#include <string>

// The run-mode argument of a continuation; only zero against non-zero counts.
constexpr int kResumeFromRunOnce = 1612;  // what the run-once entry passes
constexpr int kResumeFromRecord = 1613;   // set when only the recorded key path says so

struct RunMode {
    int resumeArg = 0;            // 0: normal run; otherwise a continuation run
    std::wstring keyPath;         // the key file the injection hands to the tool
    bool clearRecord = false;     // the record is emptied before the wizard is shown
    bool Continuation() const { return resumeArg != 0; }
};

// A recorded path that is not a plain file name is not taken: the record lives in the user's own
// profile but names a file that an elevated tool reads.
RunMode DecideRunMode(int resumeArg, const std::wstring& recordedKeyPath, const std::wstring& keyFileName);
