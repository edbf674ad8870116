#pragma once
// The boxes a start shows before there is a wizard: the usage, and the one a second copy shows.
#include <windows.h>

#include <string>

class CStringTable;

// The caption of a box shown before the string table can be read: both languages.
constexpr const wchar_t kBothLanguagesCaption[] = L"BIOS Upgrade / BIOS 升级";

// The usage in both languages, English first: each switch with one line, after the switch that
// was not understood when there is one.
std::wstring UsageText(const std::wstring& unknownSwitch);

struct MessageTexts {
    std::wstring text;
    std::wstring caption;
};

// "already_running" with the table's "title" as caption. A table without the entry gives the
// built-in text in its own language (`userLcid` picked it); no table at all gives both languages.
MessageTexts AlreadyRunningTexts(const CStringTable& table, LCID userLcid);
