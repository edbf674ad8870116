/*
 * Wraps window handles that it neither creates nor destroys: Attach stores a handle, and later
 * calls become messages or text calls to that window. While a handle is null, calls on it do
 * nothing or return an empty text or zero, so a page can use its members before they are bound.
 */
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
        // The reported length leaves out the terminating null, so a text of 5 characters gets a
        // buffer of 6. The count then returned by GetWindowTextW cuts the null off again.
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
        // Both bounds must lie within 0 to 65535, as MAKELPARAM keeps 16 bits of each.
        if (m_hwnd) ::SendMessageW(m_hwnd, PBM_SETRANGE, 0, MAKELPARAM(low, high));
    }
    void SetPos(int pos) const { if (m_hwnd) ::SendMessageW(m_hwnd, PBM_SETPOS, static_cast<WPARAM>(pos), 0); }
    int GetPos() const { return m_hwnd ? static_cast<int>(::SendMessageW(m_hwnd, PBM_GETPOS, 0, 0)) : 0; }
};

class CEdit : public CWndRef {};

// Two radio buttons that stand for one choice between two answers.
class CRadioPair {
public:
    static constexpr int kNone = -1;
    static constexpr int kFirst = 0;
    static constexpr int kSecond = 1;

    void Attach(HWND first, HWND second) {
        m_buttons[0] = first;
        m_buttons[1] = second;
    }
    // Checks the one button (kNone clears both).
    void Check(int which) const {
        // BM_SETCHECK does not clear the other button, so both are set each time; kNone, being -1,
        // matches neither index.
        for (int i = 0; i < 2; ++i)
            if (m_buttons[i]) ::SendMessageW(m_buttons[i], BM_SETCHECK, i == which ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    void Show(bool visible) const {
        for (HWND button : m_buttons)
            if (button) ::ShowWindow(button, visible ? SW_SHOW : SW_HIDE);
    }
    void SetTexts(const std::wstring& first, const std::wstring& second) const {
        if (m_buttons[0]) ::SetWindowTextW(m_buttons[0], first.c_str());
        if (m_buttons[1]) ::SetWindowTextW(m_buttons[1], second.c_str());
    }

private:
    HWND m_buttons[2] = {nullptr, nullptr};
};
