#include "platform/Picture.h"

#include <objidl.h>
#include <shlwapi.h>

#include <mutex>
#include <utility>

#include "platform/FileBytes.h"
#include "platform/DeviceContext.h"
#include "platform/SystemLibrary.h"

// The GDI+ flat interface only; the C++ wrappers are not needed.
namespace Gdiplus {
using GpStatus = int;
struct GpImage;
struct GpBitmap;
struct GdiplusStartupInput {
    UINT32 GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
}  // namespace Gdiplus

namespace {
using Gdiplus::GpBitmap;
using Gdiplus::GpImage;
using Gdiplus::GpStatus;

// A banner is a few hundred pixels a side. The file is untrusted, so at most 4 MiB of it is read
// and a picture of more than 2048 pixels either way (16 MiB as a bitmap) is not kept.
constexpr UINT kMaxPictureSide = 2048;

// gdiplus.dll is no known DLL: imported, it would be looked for beside the program first.
struct GdiplusFunctions {
    GpStatus(WINAPI* startup)(ULONG_PTR*, const Gdiplus::GdiplusStartupInput*, void*) = nullptr;
    GpStatus(WINAPI* createBitmapFromStream)(IStream*, GpBitmap**) = nullptr;
    GpStatus(WINAPI* getImageWidth)(GpImage*, UINT*) = nullptr;
    GpStatus(WINAPI* getImageHeight)(GpImage*, UINT*) = nullptr;
    GpStatus(WINAPI* createHbitmapFromBitmap)(GpBitmap*, HBITMAP*, DWORD) = nullptr;
    GpStatus(WINAPI* disposeImage)(GpImage*) = nullptr;
};

template <class Function>
bool Find(Function& function, const char* name) {
    function = SystemFunction<Function>(L"gdiplus.dll", name);
    return function != nullptr;
}

// Null when GDI+ cannot be had; started once and kept for the life of the process, since
// pictures may be decoded until it ends.
const GdiplusFunctions* StartedGdiplus() {
    static std::once_flag once;
    static GdiplusFunctions functions;
    static bool started = false;
    std::call_once(once, [] {
        if (!Find(functions.startup, "GdiplusStartup") ||
            !Find(functions.createBitmapFromStream, "GdipCreateBitmapFromStream") ||
            !Find(functions.getImageWidth, "GdipGetImageWidth") || !Find(functions.getImageHeight, "GdipGetImageHeight") ||
            !Find(functions.createHbitmapFromBitmap, "GdipCreateHBITMAPFromBitmap") ||
            !Find(functions.disposeImage, "GdipDisposeImage"))
            return;
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        started = functions.startup(&token, &input, nullptr) == 0;
    });
    return started ? &functions : nullptr;
}

GpImage* AsImage(GpBitmap* bitmap) { return reinterpret_cast<GpImage*>(bitmap); }

// Only made after StartedGdiplus() gave its functions.
struct GdiplusBitmapTraits {
    static GpBitmap* Invalid() noexcept { return nullptr; }
    static bool IsValid(GpBitmap* b) noexcept { return b != nullptr; }
    static void Close(GpBitmap* b) noexcept { StartedGdiplus()->disposeImage(AsImage(b)); }
};
using GdiplusBitmap = UniqueResource<GpBitmap*, GdiplusBitmapTraits>;
}  // namespace

bool CPicture::Load(const std::wstring& path) {
    Destroy();
    FileBytes bytes;
    return !path.empty() && ReadWholeFile(path, kMaxPictureBytes, bytes) && Decode(bytes);
}

bool CPicture::Decode(const FileBytes& bytes) {
    Destroy();
    const GdiplusFunctions* gdiplus = StartedGdiplus();
    if (gdiplus == nullptr || bytes.size > kMaxPictureBytes) return false;
    // Decoded from the bytes whose size was checked, not from the file again.
    ComPtr<IStream> stream;
    *stream.Put() = ::SHCreateMemStream(bytes.data.get(), static_cast<UINT>(bytes.size));
    if (!stream) return false;
    GdiplusBitmap decoded;
    if (gdiplus->createBitmapFromStream(stream.Get(), decoded.Put()) != 0 || !decoded) return false;
    UINT width = 0;
    UINT height = 0;
    if (gdiplus->getImageWidth(AsImage(decoded.Get()), &width) != 0 ||
        gdiplus->getImageHeight(AsImage(decoded.Get()), &height) != 0 || width > kMaxPictureSide ||
        height > kMaxPictureSide)
        return false;
    HBITMAP converted = nullptr;
    if (gdiplus->createHbitmapFromBitmap(decoded.Get(), &converted, 0xFFFFFFFF) != 0 || converted == nullptr)
        return false;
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

RECT FitInside(int width, int height, const RECT& frame) {
    const long long frameWidth = frame.right - frame.left;
    const long long frameHeight = frame.bottom - frame.top;
    if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return RECT{frame.left, frame.top, frame.left, frame.top};
    // Compared as products, so neither side is rounded before the choice.
    long long fitWidth = frameWidth;
    long long fitHeight = frameHeight;
    if (frameWidth * height > frameHeight * width)
        fitWidth = (frameHeight * width * 2 + height) / (height * 2);
    else
        fitHeight = (frameWidth * height * 2 + width) / (width * 2);
    const LONG left = frame.left + static_cast<LONG>((frameWidth - fitWidth) / 2);
    const LONG top = frame.top + static_cast<LONG>((frameHeight - fitHeight) / 2);
    return RECT{left, top, left + static_cast<LONG>(fitWidth), top + static_cast<LONG>(fitHeight)};
}

void CPicture::DrawInside(HDC target, const RECT& frame, HBRUSH background) const {
    if (IsNull() || target == nullptr) return;
    const RECT fit = FitInside(m_width, m_height, frame);
    // The bands beside the picture, drawn apart from it so the picture itself never flickers.
    const RECT bands[] = {{frame.left, frame.top, frame.right, fit.top},
                          {frame.left, fit.bottom, frame.right, frame.bottom},
                          {frame.left, fit.top, fit.left, fit.bottom},
                          {fit.right, fit.top, frame.right, fit.bottom}};
    for (const RECT& band : bands)
        if (band.right > band.left && band.bottom > band.top) ::FillRect(target, &band, background);
    MemoryDC source(target);
    if (source.Get() == nullptr) return;
    SelectionScope selection(source.Get(), m_bitmap.Get());
    if (!selection.Selected()) return;
    // HALFTONE averages the source pixels each target pixel covers; it needs the brush origin set
    // after the mode is chosen.
    const int oldMode = ::SetStretchBltMode(target, HALFTONE);
    POINT oldOrigin = {};
    ::SetBrushOrgEx(target, 0, 0, &oldOrigin);
    ::StretchBlt(target, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top, source.Get(), 0, 0, m_width,
                 m_height, SRCCOPY);
    ::SetBrushOrgEx(target, oldOrigin.x, oldOrigin.y, nullptr);
    if (oldMode != 0) ::SetStretchBltMode(target, oldMode);
}
