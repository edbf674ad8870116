// Builds the wizard sheet exactly as the program does at start-up, in the folder it was copied
// to, and prints what the construction decided. Tests run it as a real child process.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "domain/records/ResumeArgument.h"
#include "wizard/sheet/BiosSheet.h"
#include "wizard/startup/BiosUpgradeApp.h"

namespace {
// Prints one key=value line in UTF-8. The length -1 makes the first call count the terminating
// null too, so L"1" measures 2 bytes and the second call has room for the null that ends the
// printed text.
void Print(const char* key, const std::wstring& value) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // If measuring returns 0, one null byte keeps &text[0] valid and the value prints as empty.
    std::string text(static_cast<size_t>(size > 0 ? size : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, &text[0], size, nullptr, nullptr);
    std::printf("%s=%s\n", key, text.c_str());
}
}  // namespace

int wmain() {
    ::CoInitialize(nullptr);
    CBiosUpgradeApp app;
    app.SetRegistryKey(L"BiosUpgrade");
    {
        // The enclosing block destroys the sheet before CoUninitialize runs. The resume argument
        // comes from this process's own command line, so the parent test picks the kind of run by
        // the arguments it passes.
        CBiosSheet sheet(StartRequest{{}, ResumeArgumentFrom(::GetCommandLineW())});
        Print("tableLoaded", sheet.IsStringTableLoaded() ? L"1" : L"0");
        Print("userLcid", std::to_wstring(sheet.Run().settings.userLcid));
        Print("resumeArg", std::to_wstring(sheet.Plan().resumeArg));
        Print("stage", StageName(sheet.Run().stage));
        Print("keyPath", sheet.Run().keyPath);
        Print("serBiosVersion", sheet.Run().offer.target);
        Print("xmlUrl", sheet.Run().settings.xmlUrl);
        Print("localDir", sheet.Run().settings.localDir);
        Print("romPath", sheet.Run().settings.romPath);
        Print("chineseUser", sheet.Run().settings.chineseUser ? L"1" : L"0");
        std::wstring pages;
        for (int i = 0; i < sheet.GetPageCount(); ++i)
            pages += (i ? L"," : L"") + std::to_wstring(sheet.GetPage(i)->TemplateId());
        Print("pages", pages);
        Print("banner", std::to_wstring(sheet.Banner().GetWidth()) + L"x" +
                            std::to_wstring(sheet.Banner().GetHeight()));
        // Read after the sheet is built, so a folder change made during construction shows here.
        wchar_t current[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, current);
        Print("currentDir", current);
    }
    std::fflush(stdout);
    ::CoUninitialize();
    return 0;
}
