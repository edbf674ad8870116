#include "app/ExitCodes.h"

#include "app/RunState.h"

namespace {
// One code per failure text; kept apart from the Windows installer's codes.
const struct {
    const wchar_t* text;
    int code;
} kFailureCodes[] = {
    {L"cannot_continue", 10},          {L"low_30_power", 11},       {L"low_10_power", 12},
    {L"no_internet", 13},              {L"manifest_download_error", 14},
    {L"no_current_bios_version", 15},  {L"next_time_upgrade", 16},  {L"bios_download_error", 17},
    {L"bios_checksum_error", 18},      {L"bios_no_key", 19},        {L"obtain_key_error", 20},
    {L"encryption_suspend_error", 21}, {L"upgrade_error", 22},      {L"inject_key_error", 23},
    {L"upgrade_not_applied", 24},
};
}  // namespace

int ExitCodeForText(const std::wstring& textName) {
    for (const auto& entry : kFailureCodes)
        if (textName == entry.text) return entry.code;
    return ExitCode::kOtherEnd;
}

int RunExitCode(int stage, const std::wstring& resultName, bool restartRequested) {
    if (stage == Stage::kUpToDate) return ExitCode::kUpToDate;
    // Only a written firmware is an update; a run closed between the offer and the flash is not.
    if (stage >= Stage::kImageWritten) return restartRequested ? ExitCode::kRestartRequested : ExitCode::kRestartPending;
    if (stage == Stage::kFailed || stage == Stage::kPostponed) return ExitCodeForText(resultName);
    return ExitCode::kOtherEnd;
}
