#include "platform/Picture.h"

#include <mutex>

// The GDI+ flat interface only; the C++ wrappers are not needed.
namespace Gdiplus {
using GpStatus = int;
struct GpBitmap;
struct GdiplusStartupInput {
    UINT32 GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
}  // namespace Gdiplus

extern "C" {
Gdiplus::GpStatus WINAPI GdiplusStartup(ULONG_PTR* token, const Gdiplus::GdiplusStartupInput* input, void* output);
Gdiplus::GpStatus WINAPI GdipCreateBitmapFromFile(const WCHAR* filename, Gdiplus::GpBitmap** bitmap);
Gdiplus::GpStatus WINAPI GdipCreateHBITMAPFromBitmap(Gdiplus::GpBitmap* bitmap, HBITMAP* hbmReturn, DWORD background);
Gdiplus::GpStatus WINAPI GdipDisposeImage(Gdiplus::GpBitmap* image);
}

namespace {
bool EnsureGdiplus() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        // Kept for the life of the process: pictures may be decoded until it ends.
        started = GdiplusStartup(&token, &input, nullptr) == 0;
    });
    return started;
}
}  // namespace

bool CPicture::Load(const std::wstring& path) {
    Destroy();
    if (path.empty() || !EnsureGdiplus()) return false;
    Gdiplus::GpBitmap* decoded = nullptr;
    if (GdipCreateBitmapFromFile(path.c_str(), &decoded) != 0 || decoded == nullptr) return false;
    HBITMAP bitmap = nullptr;
    const bool converted = GdipCreateHBITMAPFromBitmap(decoded, &bitmap, 0xFFFFFFFF) == 0 && bitmap != nullptr;
    GdipDisposeImage(decoded);
    if (!converted) return false;
    BITMAP info = {};
    if (::GetObjectW(bitmap, sizeof(info), &info) == 0) {
        ::DeleteObject(bitmap);
        return false;
    }
    m_bitmap.Reset(bitmap);
    m_width = info.bmWidth;
    m_height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    return true;
}

void CPicture::Destroy() {
    m_bitmap.Reset();
    m_width = 0;
    m_height = 0;
}

void CPicture::StretchTo(HDC target, const RECT& area) const {
    if (IsNull() || target == nullptr) return;
    HDC source = ::CreateCompatibleDC(target);
    if (source == nullptr) return;
    HGDIOBJ old = ::SelectObject(source, m_bitmap.Get());
    ::StretchBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, source, 0, 0, m_width,
                 m_height, SRCCOPY);
    ::SelectObject(source, old);
    ::DeleteDC(source);
}
