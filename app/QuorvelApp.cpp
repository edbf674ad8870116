/*
 * Carries out the program's one run: turns away a second instance, sets up the common controls and
 * COM, then shows the wizard or says why it cannot start. The application object registers itself
 * in a file-level pointer, which Instance returns. InitInstance does the whole run in one call, so
 * by its return the wizard has already closed.
 */
#include "app/QuorvelApp.h"

#include <commctrl.h>
#include <objbase.h>

#include "app/BiosSheet.h"
#include "app/ProgramFolder.h"
#include "app/ResumeArgument.h"
#include "platform/Holders.h"

namespace {
CQuorvelApp* g_quorvelApp = nullptr;

// Shown when the program cannot work at all; in both languages, since the texts are missing.
void ShowCannotStart(const CBiosSheet& sheet) {
    std::wstring text;
    // The parser is asked about first: without it even an intact settings file cannot be read, and
    // blaming the file would mislead.
    if (!sheet.XmlParserAvailable()) {
        text = L"The XML parser (MSXML 6) is not available on this computer, so the settings file cannot be read. "
               L"The BIOS upgrade wizard will close.\n\n"
               L"此计算机上没有 XML 解析器（MSXML 6），无法读取设置文件。BIOS 升级向导将关闭。";
    } else {
        const std::wstring file = ProgramFolder() + L"\\" + sheet.StringTableFile();
        text = L"The settings file \"" + file + L"\" is missing or damaged. "
               L"The BIOS upgrade wizard cannot run without it and will close.\n\n"
               L"设置文件“" + file + L"”丢失或已损坏。缺少此文件，BIOS 升级向导无法运行，将关闭。";
    }
    ::MessageBoxW(nullptr, text.c_str(), L"BIOS Upgrade / BIOS 升级", MB_OK | MB_ICONERROR);
}
}  // namespace

CQuorvelApp::CQuorvelApp() { g_quorvelApp = this; }

CQuorvelApp::~CQuorvelApp() {
    if (g_quorvelApp == this) g_quorvelApp = nullptr;
}

CQuorvelApp* CQuorvelApp::Instance() { return g_quorvelApp; }

bool CQuorvelApp::InitInstance() {
    // The event is only a marker. When it exists already, Windows still returns a handle, so the
    // last error tells the two cases apart.
    UniqueHandle marker(::CreateEventW(nullptr, TRUE, FALSE, kSingleInstanceMarker));
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::MessageBoxW(nullptr, L"更新程序已在运行了！", L"", MB_ICONINFORMATION | MB_OK);
        return false;
    }

    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    CWinApp::InitInstance();

    const HRESULT com = ::CoInitialize(nullptr);
    if (com != S_OK) {
        // S_FALSE, from a thread that already had COM, is a success too and needs its own
        // balancing call.
        if (SUCCEEDED(com)) ::CoUninitialize();
        return false;
    }
    SetRegistryKey(L"BiosUpgrade");
    m_resumeArg = ResumeArgumentFrom(::GetCommandLineW());

    {
        // The inner block destroys the sheet while COM is still up, so whatever it holds of COM is
        // released first.
        CBiosSheet sheet;
        if (!sheet.IsStringTableLoaded()) {
            ShowCannotStart(sheet);
        } else {
            sheet.DoModal();
        }
        m_mainWnd = nullptr;
    }
    marker.Reset();
    ::CoUninitialize();
    return false;
}
