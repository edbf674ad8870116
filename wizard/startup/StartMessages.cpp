/*
 * Builds the wording of the boxes as plain strings and shows nothing itself: the usage text is
 * wholly built in, while the second copy's message takes the string table's entries first and
 * falls back to the constants here.
 */
#include "wizard/startup/StartMessages.h"

#include "domain/strings/StringTable.h"

namespace {
const wchar_t kAlreadyRunningEnglish[] =
    L"The BIOS upgrade wizard is already running. Click OK to return to it.";
const wchar_t kAlreadyRunningChinese[] =
    L"BIOS 升级向导已在运行。请单击“确定”返回该向导。";
}  // namespace

std::wstring UsageText(const std::wstring& unknownSwitch) {
    std::wstring text;
    // With "/qiet" the text opens with that switch quoted in both languages and a blank line; an
    // empty string, as for /?, gives the list alone.
    if (!unknownSwitch.empty())
        text = L"\"" + unknownSwitch + L"\" is not a switch of this program.\n“" + unknownSwitch +
               L"”不是本程序的开关。\n\n";
    // These lines describe what RunOptionsFrom accepts, so a switch changed there needs both
    // language halves changed here.
    text += L"BiosUpgrade.exe [/quiet | /passive] [/restart | /norestart] [/log:PATH] [/?]\n\n"
            L"/quiet: update without user input and without a window.\n"
            L"/passive: update without user input; the pages show and go by themselves.\n"
            L"/restart: with /quiet or /passive, restart the tablet after the update.\n"
            L"/norestart: with /quiet or /passive, leave the restart for later (the default; wins over /restart).\n"
            L"/log:PATH: also write the run's log to the file PATH (/log PATH too).\n"
            L"/?: show this help.\n\n"
            L"/quiet：无需用户操作即可更新，不显示任何窗口。\n"
            L"/passive：无需用户操作即可更新，显示向导各页并自动进行。\n"
            L"/restart：与 /quiet 或 /passive 一起使用，更新后重新启动平板电脑。\n"
            L"/norestart：与 /quiet 或 /passive 一起使用，稍后再重新启动（默认；优先于 /restart）。\n"
            L"/log:PATH：同时将本次运行的日志写入文件 PATH（也可写作 /log PATH）。\n"
            L"/?：显示此帮助。";
    return text;
}

MessageTexts AlreadyRunningTexts(const CStringTable& table, LCID userLcid) {
    MessageTexts texts;
    // Without a table `userLcid` is not consulted.
    if (!table.IsLoaded()) {
        texts.text = std::wstring(kAlreadyRunningEnglish) + L"\n\n" + kAlreadyRunningChinese;
        texts.caption = kBothLanguagesCaption;
        return texts;
    }
    // Any LCID other than kChineseLcid falls back to English.
    const bool chinese = userLcid == kChineseLcid;
    if (!table.Lookup(L"already_running", texts.text)) texts.text = chinese ? kAlreadyRunningChinese : kAlreadyRunningEnglish;
    // An empty title counts as missing, whereas an "already_running" entry that is found is used
    // even when empty.
    if (!table.Lookup(L"title", texts.caption) || texts.caption.empty())
        texts.caption = chinese ? L"BIOS 升级" : L"BIOS Upgrade";
    return texts;
}
