// The least a wizard can be: one property sheet page in wizard mode, from a dialog template,
// nothing loaded or read. first_paint times it beside the real wizard.
#include <windows.h>
#include <commctrl.h>

#include "bare_wizard.h"

namespace {
INT_PTR CALLBACK PageProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    PROPSHEETPAGEW page = {};
    page.dwSize = sizeof(page);
    page.hInstance = instance;
    page.pszTemplate = MAKEINTRESOURCEW(IDD_BARE_PAGE);
    page.pfnDlgProc = &PageProc;
    HPROPSHEETPAGE pages[] = {::CreatePropertySheetPageW(&page)};
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_WIZARD;
    header.hInstance = instance;
    header.pszCaption = L"Bare wizard";
    header.nPages = 1;
    header.phpage = pages;
    ::PropertySheetW(&header);
    return 0;
}
