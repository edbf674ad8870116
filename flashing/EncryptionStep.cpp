// Before the flash: a protected system drive has its protectors suspended for one restart, or
// nothing is written.
#include "app/BiosSheet.h"
#include "app/Messages.h"
#include "app/RunEnd.h"
#include "app/RunLog.h"
#include "app/RunState.h"
#include "flashing/UpdatePage.h"
#include "platform/DriveEncryption.h"
#include "platform/Worker.h"

bool CUpdatePage::SuspendDriveEncryption() {
    switch (SuspendSystemDriveProtection()) {
    case DriveProtection::kNone:
        WriteRunLog(L"The system drive is not protected by BitLocker or device encryption");
        return true;
    case DriveProtection::kSuspended: {
        std::wstring text;
        if (!g_pBiosSheet->LookupString(L"encryption_suspended", text))
            text = L"Drive encryption suspended until the restart.";
        WriteRunLog(L"The system drive's encryption is suspended for one restart");
        // Shown in the output box with the tools' lines; sent, as they are.
        text += L"\r\n";
        SendFromWorker(GetSafeHwnd(), WM_TOOL_OUTPUT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        return true;
    }
    case DriveProtection::kNotSuspended:
        break;
    }
    WriteRunLog(L"The system drive is protected and its encryption could not be suspended: nothing is written");
    EndRun(L"encryption_suspend_error", Stage::kFailed, L"upgrade_error");
    return false;
}
