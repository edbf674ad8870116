/*
 * Runs a set of pages as one modal PropertySheetW window and routes that window's messages to the
 * C++ sheet object. DoModal turns the pages into handles and remembers the sheet for the thread;
 * the callback then adjusts the dialog template, stores the new window and subclasses it. From
 * then on the subclass procedure finds the sheet through its reference data, not through the
 * thread variable. The window handle is set between creation and destruction, and the page queries
 * and switches depend on it.
 */
#include "platform/PropertySheet.h"

#include <commctrl.h>

#include "platform/PropertyPage.h"

namespace {
// PropertySheetW's callback carries no context; the sheet being shown is remembered per thread.
thread_local CPropertySheet* t_creatingSheet = nullptr;
}  // namespace

CPropertySheet::CPropertySheet(const wchar_t* caption, HWND parent, UINT selectPage)
    : m_psh(), m_caption(caption ? caption : L"") {
    m_psh.dwSize = sizeof(m_psh);
    m_psh.dwFlags = PSH_USECALLBACK | PSH_NOAPPLYNOW;
    m_psh.hwndParent = parent;
    m_psh.hInstance = ::GetModuleHandleW(nullptr);
    m_psh.nStartPage = selectPage;
    m_psh.pfnCallback = &CPropertySheet::SheetCallback;
}

CPropertySheet::~CPropertySheet() = default;

// Keeps the pointer without taking ownership: the page must outlive the sheet's run. The order of
// these calls is the page order and gives each page its index.
void CPropertySheet::AddPage(CPropertyPage* page) {
    page->m_sheet = this;
    m_pages.push_back(page);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    if (index < 0 || index >= GetPageCount()) return nullptr;
    return m_pages[static_cast<size_t>(index)];
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i] == page) return static_cast<int>(i);
    return -1;
}

// Finds the page by comparing window handles. A page not yet created has a null handle, so a null
// answer from the sheet must not be allowed to match it; the result is then -1.
int CPropertySheet::GetActiveIndex() const {
    if (!m_hwnd) return -1;
    const HWND current = reinterpret_cast<HWND>(::SendMessageW(m_hwnd, PSM_GETCURRENTPAGEHWND, 0, 0));
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i]->GetSafeHwnd() == current && current != nullptr) return static_cast<int>(i);
    return -1;
}

bool CPropertySheet::SetActivePage(int index) {
    if (!m_hwnd || index < 0 || index >= GetPageCount()) return false;
    return ::SendMessageW(m_hwnd, PSM_SETCURSEL, static_cast<WPARAM>(index), 0) != 0;
}

bool CPropertySheet::SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

INT_PTR CPropertySheet::DoModal() {
    std::vector<HPROPSHEETPAGE> handles;
    for (CPropertyPage* page : m_pages) {
        HPROPSHEETPAGE handle = ::CreatePropertySheetPageW(&page->m_psp);
        if (handle == nullptr) {
            // Until PropertySheetW is called the handles made so far still belong to this
            // function, so a failure halfway has to destroy them here.
            for (HPROPSHEETPAGE h : handles) ::DestroyPropertySheetPage(h);
            return -1;
        }
        handles.push_back(handle);
    }
    // These pointers refer to the member string and the local vector, so neither may change while
    // the modal call runs.
    m_psh.pszCaption = m_caption.c_str();
    m_psh.nPages = static_cast<UINT>(handles.size());
    m_psh.phpage = handles.data();

    // Saved and put back, so a sheet run from within another on the same thread leaves the outer
    // one remembered.
    CPropertySheet* const outer = t_creatingSheet;
    t_creatingSheet = this;
    // PropertySheetW owns and destroys the page handles from here on.
    const INT_PTR result = ::PropertySheetW(&m_psh);
    t_creatingSheet = outer;
    m_hwnd = nullptr;
    return result;
}

void CPropertySheet::ShowIcons() {
    if (m_iconId == 0) return;
    // Each at the size the system draws it, rather than one scaled down for the caption.
    const struct {
        WPARAM kind;
        int width;
        int height;
        UniqueIcon& holder;
    } icons[] = {{ICON_BIG, SM_CXICON, SM_CYICON, m_bigIcon}, {ICON_SMALL, SM_CXSMICON, SM_CYSMICON, m_smallIcon}};
    for (const auto& icon : icons) {
        icon.holder.Reset(static_cast<HICON>(::LoadImageW(m_psh.hInstance, MAKEINTRESOURCEW(m_iconId), IMAGE_ICON,
                                                          ::GetSystemMetrics(icon.width), ::GetSystemMetrics(icon.height), 0)));
        if (icon.holder) ::SendMessageW(m_hwnd, WM_SETICON, icon.kind, reinterpret_cast<LPARAM>(icon.holder.Get()));
    }
}

int CALLBACK CPropertySheet::SheetCallback(HWND hwnd, UINT message, LPARAM lParam) {
    if (message == PSCB_PRECREATE && lParam != 0) {
        // The sheet's own template: no context help button in its caption. An extended
        // template (second WORD 0xFFFF) keeps its style after version, signature, help ID and
        // extended style.
        BYTE* const tmpl = reinterpret_cast<BYTE*>(lParam);
        const bool extended = reinterpret_cast<const WORD*>(tmpl)[1] == 0xFFFF;
        // The fields before an extended template's style take 2 + 2 + 4 + 4 = 12 bytes; in a plain
        // template the style comes first, at 0.
        auto* style = reinterpret_cast<DWORD*>(tmpl + (extended ? 12 : 0));
        *style &= ~static_cast<DWORD>(DS_CONTEXTHELP);
        if (t_creatingSheet != nullptr && t_creatingSheet->m_hidden) *style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
    if (message == PSCB_INITIALIZED && t_creatingSheet != nullptr) {
        // Set before the two calls below, since ShowIcons sends to this handle and OnCreated may
        // use it. The subclass also goes in before OnCreated, so messages that hook causes already
        // reach the message map.
        t_creatingSheet->m_hwnd = hwnd;
        t_creatingSheet->ShowIcons();
        ::SetWindowSubclass(hwnd, &CPropertySheet::SubclassProc, 1, reinterpret_cast<DWORD_PTR>(t_creatingSheet));
        t_creatingSheet->OnCreated();
    }
    return 0;
}

LRESULT CALLBACK CPropertySheet::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                              DWORD_PTR refData) {
    auto* sheet = reinterpret_cast<CPropertySheet*>(refData);
    // The hook does not consume the message: WM_DESTROY still goes on to the message map or the
    // default handling.
    if (message == WM_DESTROY) sheet->OnDestroying();
    // Whoever shows it (the sheet's own modal loop, an activation), a hidden sheet stays hidden.
    if (message == WM_WINDOWPOSCHANGING && sheet->m_hidden)
        reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
    // The last message the window gets. The subclass is removed and the handle cleared before
    // returning, so the message map is not consulted for it.
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(hwnd, &CPropertySheet::SubclassProc, id);
        sheet->m_hwnd = nullptr;
        return ::DefSubclassProc(hwnd, message, wParam, lParam);
    }
    // A mapped handler replaces the default handling; one that still wants it has to call it
    // itself.
    if (MessageHandler handler = FindMessageHandler(sheet->GetMessageMap(), message, wParam))
        return (sheet->*handler)(wParam, lParam);
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}
