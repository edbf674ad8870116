#include "app/RunMode.h"

#include "app/ResumeArgument.h"

RunMode DecideRunMode(int resumeArg, const std::wstring& recordedKeyPath, const std::wstring& keyFileName) {
    RunMode mode;
    mode.resumeArg = resumeArg;
    mode.keyPath = recordedKeyPath;
    if (!mode.keyPath.empty() && !IsPlainFileName(mode.keyPath)) mode.keyPath = keyFileName;
    if (mode.resumeArg == 0 && !mode.keyPath.empty()) {
        mode.resumeArg = kResumeFromRecord;
        mode.clearRecord = true;
    } else if (mode.keyPath.empty()) {
        mode.keyPath = keyFileName;
    }
    return mode;
}
