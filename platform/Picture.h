#pragma once
// A picture decoded with GDI+ into a bitmap that knows its size.
#include <windows.h>
#include <string>

#include "platform/FileBytes.h"
#include "platform/Holders.h"

constexpr size_t kMaxPictureBytes = 4 * 1024 * 1024;

// The largest rectangle of a picture's aspect that fits in `frame`, centred in it. An empty
// picture or frame gives an empty rectangle.
RECT FitInside(int width, int height, const RECT& frame);

class CPicture {
public:
    // Decodes the file; false (and an empty picture) when it is missing, not a picture, larger
    // than 4 MiB, or more than 2048 pixels wide or high.
    bool Load(const std::wstring& path);
    // The same for bytes already read (at most kMaxPictureBytes).
    bool Decode(const FileBytes& bytes);
    void Destroy();
    bool IsNull() const { return !m_bitmap; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    HBITMAP GetBitmap() const { return static_cast<HBITMAP>(m_bitmap.Get()); }
    // Draws the whole picture as large as fits in `frame`, its aspect kept, smoothly scaled and
    // centred; the rest of the frame is filled with `background`. Opaque.
    void DrawInside(HDC target, const RECT& frame, HBRUSH background) const;

private:
    UniqueGdiObject m_bitmap;
    int m_width = 0;
    int m_height = 0;
};
