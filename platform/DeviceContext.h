#pragma once
// Owners for the device contexts and selections of painting code.
#include <windows.h>

// A window's device context from GetDC, released with it.
class WindowDC {
public:
    explicit WindowDC(HWND hwnd) noexcept : m_hwnd(hwnd), m_dc(hwnd ? ::GetDC(hwnd) : nullptr) {}
    ~WindowDC() { if (m_dc) ::ReleaseDC(m_hwnd, m_dc); }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    [[nodiscard]] HDC Get() const noexcept { return m_dc; }

private:
    HWND m_hwnd;
    HDC m_dc;
};

// The screen's dots per inch (96 at 100 %), as the program was started with them.
inline int ScreenDotsPerInch() noexcept {
    HDC screen = ::GetDC(nullptr);
    if (screen == nullptr) return USER_DEFAULT_SCREEN_DPI;
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi;
}

// BeginPaint and EndPaint as a pair: a WM_PAINT handler validates its window on every path.
class PaintScope {
public:
    explicit PaintScope(HWND hwnd) noexcept : m_hwnd(hwnd), m_paint(), m_dc(::BeginPaint(hwnd, &m_paint)) {}
    ~PaintScope() { ::EndPaint(m_hwnd, &m_paint); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    [[nodiscard]] HDC Get() const noexcept { return m_dc; }

private:
    HWND m_hwnd;
    PAINTSTRUCT m_paint;
    HDC m_dc;
};

// A memory device context compatible with another, deleted when it goes.
class MemoryDC {
public:
    explicit MemoryDC(HDC compatibleWith) noexcept : m_dc(::CreateCompatibleDC(compatibleWith)) {}
    ~MemoryDC() { if (m_dc) ::DeleteDC(m_dc); }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    [[nodiscard]] HDC Get() const noexcept { return m_dc; }

private:
    HDC m_dc;
};

// Selects an object into a device context and puts the previous one back when it goes, so the
// object can be deleted afterwards.
class SelectionScope {
public:
    SelectionScope(HDC dc, HGDIOBJ object) noexcept : m_dc(dc), m_previous(::SelectObject(dc, object)) {}
    ~SelectionScope() { if (m_previous && m_previous != HGDI_ERROR) ::SelectObject(m_dc, m_previous); }
    SelectionScope(const SelectionScope&) = delete;
    SelectionScope& operator=(const SelectionScope&) = delete;
    [[nodiscard]] bool Selected() const noexcept { return m_previous != nullptr && m_previous != HGDI_ERROR; }

private:
    HDC m_dc;
    HGDIOBJ m_previous;
};
