#pragma once
// Typed control members that a page binds to its dialog's controls when the dialog is created.
#include <windows.h>
#include <commctrl.h>
#include <string>

class CWndRef {
public:
    HWND GetSafeHwnd() const { return m_hwnd; }
    void Attach(HWND hwnd) { m_hwnd = hwnd; }
    void Detach() { m_hwnd = nullptr; }
    void SetWindowText(const std::wstring& text) const { if (m_hwnd) ::SetWindowTextW(m_hwnd, text.c_str()); }
    std::wstring GetWindowText() const {
        if (!m_hwnd) return {};
        std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(m_hwnd)) + 1, L'\0');
        text.resize(static_cast<size_t>(::GetWindowTextW(m_hwnd, &text[0], static_cast<int>(text.size()))));
        return text;
    }

protected:
    HWND m_hwnd = nullptr;
};

class CStatic : public CWndRef {};

class CProgressCtrl : public CWndRef {
public:
    void SetRange(int low, int high) const {
        if (m_hwnd) ::SendMessageW(m_hwnd, PBM_SETRANGE, 0, MAKELPARAM(low, high));
    }
    void SetPos(int pos) const { if (m_hwnd) ::SendMessageW(m_hwnd, PBM_SETPOS, static_cast<WPARAM>(pos), 0); }
    int GetPos() const { return m_hwnd ? static_cast<int>(::SendMessageW(m_hwnd, PBM_GETPOS, 0, 0)) : 0; }
};

class CEdit : public CWndRef {};
