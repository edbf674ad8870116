#include "platform/Picture.h"

#include <mutex>
#include <utility>

#include "platform/GdiHolders.h"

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
struct GdiplusBitmapTraits {
    static Gdiplus::GpBitmap* Invalid() noexcept { return nullptr; }
    static bool IsValid(Gdiplus::GpBitmap* b) noexcept { return b != nullptr; }
    static void Close(Gdiplus::GpBitmap* b) noexcept { GdipDisposeImage(b); }
};
using GdiplusBitmap = UniqueResource<Gdiplus::GpBitmap*, GdiplusBitmapTraits>;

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
    GdiplusBitmap decoded;
    if (GdipCreateBitmapFromFile(path.c_str(), decoded.Put()) != 0 || !decoded) return false;
    HBITMAP converted = nullptr;
    if (GdipCreateHBITMAPFromBitmap(decoded.Get(), &converted, 0xFFFFFFFF) != 0 || converted == nullptr) return false;
    UniqueGdiObject bitmap(converted);
    BITMAP info = {};
    if (::GetObjectW(bitmap.Get(), sizeof(info), &info) == 0) return false;
    m_bitmap = std::move(bitmap);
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
    MemoryDC source(target);
    if (source.Get() == nullptr) return;
    SelectionScope selection(source.Get(), m_bitmap.Get());
    if (!selection.Selected()) return;
    ::StretchBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, source.Get(), 0, 0,
                 m_width, m_height, SRCCOPY);
}
