// Writing the verified image with the flash tool.
#include <string>
#include <utility>

#include "app/BiosSheet.h"
#include "app/RunLog.h"
#include "app/RunState.h"
#include "discovery/VersionDecision.h"
#include "flashing/DisplayedRun.h"
#include "flashing/ToolRun.h"
#include "flashing/UpdatePage.h"
#include "platform/FileBytes.h"

namespace {
// The path of the file the handle holds open, as it is now: the very file that was verified,
// wherever its folder has been moved since. Without the "\\?\" prefix, which tools may not know.
bool PathOfOpenFile(HANDLE file, std::wstring& path) {
    DWORD size = MAX_PATH;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::wstring buffer(size, L'\0');
        const DWORD length = ::GetFinalPathNameByHandleW(file, &buffer[0], size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return false;
        if (length < size) {
            buffer.resize(length);
            if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0) buffer = L"\\\\" + buffer.substr(8);
            else if (buffer.compare(0, 4, L"\\\\?\\") == 0) buffer.erase(0, 4);
            path = buffer;
            return true;
        }
        size = length + 1;
    }
    return false;
}
}  // namespace

bool CUpdatePage::FlashFirmware() {
    CBiosSheet& sheet = *g_pBiosSheet;
    // Whatever happens, the image is let go once the tool has ended.
    const UniqueHandle image = std::move(sheet.m_verifiedImage);
    // Only the image that was verified, and that nobody could change since, is ever written.
    std::wstring imagePath;
    if (!image || !PathOfOpenFile(image.Get(), imagePath)) return Fail(L"upgrade_error");

    // Quoted, so that a download folder with blanks reaches the tool as one argument.
    const std::wstring commandLine = L"fptw -f \"" + imagePath + L"\"";
    DisplayedRun run(*this, DisplayedRun::Kind::kFlash);
    WatchToolText(L"FPT Operation Passed");
    const bool ran = RunTool(ToolPath(sheet.m_toolFolder, L"fptw.exe"), commandLine, sheet.m_toolFolder, run);
    WriteToolRunLog(commandLine, ran ? ToolText() : L"(the tool could not be started)", ToolTextLeftOut());
    if (!ran) return Fail(L"upgrade_error");
    if (!ToolTextContains(L"FPT Operation Passed")) return Fail(L"upgrade_error");

    // Shown in the flash's own third: the last third is the injection after the restart.
    ReportProgress(100, Stage::kKeySaved);
    if (!sheet.m_newBiosDate.empty()) SaveRecordedBiosInfo(sheet.m_newBiosDate, sheet.m_serBiosVersion);
    return true;
}
