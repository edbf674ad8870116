// The product key's backup before the flash and its injection after the restart.
#include <string>

#include "app/BiosSheet.h"
#include "app/Continuation.h"
#include "app/Messages.h"
#include "app/RunLog.h"
#include "app/RunState.h"
#include "flashing/DisplayedRun.h"
#include "flashing/KeySteps.h"
#include "flashing/ToolRun.h"
#include "flashing/UpdatePage.h"

bool RunOa3Validate(std::string& text) {
    const std::wstring& folder = g_pBiosSheet->m_toolFolder;
    return CollectToolOutput(ToolPath(folder, L"oa3tool.exe"), L"oa3tool.exe /validate", folder, text);
}

size_t ReadOemKeyTable(BYTE (&buffer)[kKeyBufferBytes]) {
    std::string text;
    if (!RunOa3Validate(text)) return 0;
    return ExtractMsdmBytes(buffer, text);
}

bool CUpdatePage::BackupProductKey() {
    const CBiosSheet& sheet = *g_pBiosSheet;
    BYTE table[kKeyBufferBytes] = {};
    const size_t count = ReadOemKeyTable(table);
    // The tool's output holds the key itself: the log gets only what became of it.
    if (count == 0) {
        WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): no product key read");
        return Fail(L"bios_no_key");
    }
    const std::wstring keyEnd(reinterpret_cast<const char*>(table) + count - 5, reinterpret_cast<const char*>(table) + count);
    if (!WriteKeyFile(ToolPath(sheet.m_toolFolder, sheet.m_keyFileName.c_str()), table, count)) {
        WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): product key ending in " + keyEnd +
                    L" read, but the key file could not be written");
        return Fail(L"obtain_key_error");
    }
    WriteRunLog(L"Ran: oa3tool.exe /validate (output not logged): product key ending in " + keyEnd + L" saved in " +
                sheet.m_keyFileName);
    // Shown in the flash's third: the key is safe and the flash comes next.
    ReportProgress(30, Stage::kKeySaved);
    return true;
}

bool CUpdatePage::InjectProductKey() {
    const CBiosSheet& sheet = *g_pBiosSheet;
    // The continuation names the file, and the user's own profile can steer it: only a file that
    // holds a product key of the backup's making goes to the tool.
    std::string key;
    if (!ReadCheckedKeyFile(ToolPath(sheet.m_toolFolder, sheet.m_keyPath.c_str()), key))
        return Fail(L"inject_key_error");

    const wchar_t* tool = sheet.m_isWow64 ? L"AFUWINx64" : L"afuwin";
    const std::wstring commandLine = std::wstring(tool) + L"  /a" + sheet.m_keyPath;
    DisplayedRun run(*this, DisplayedRun::Kind::kInjection);
    WatchToolText(L"Error");
    WatchToolText(L"error");
    const bool ran = RunTool(ToolPath(sheet.m_toolFolder, (std::wstring(tool) + L".exe").c_str()), commandLine,
                             sheet.m_toolFolder, run);
    WriteToolRunLog(commandLine, ran ? ToolText() : L"(the tool could not be started)", ToolTextLeftOut());
    if (!ran) return Fail(L"inject_key_error");
    if (ToolTextContains(L"Error") || ToolTextContains(L"error")) return Fail(L"inject_key_error");
    ClearContinuation();
    return true;
}
