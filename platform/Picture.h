#pragma once
// A picture decoded with GDI+ into a bitmap that knows its size.
#include <windows.h>
#include <string>

#include "platform/Holders.h"

class CPicture {
public:
    // Decodes the file; false (and an empty picture) when it is missing, not a picture, larger
    // than 4 MiB, or more than 2048 pixels wide or high.
    bool Load(const std::wstring& path);
    void Destroy();
    bool IsNull() const { return !m_bitmap; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    HBITMAP GetBitmap() const { return static_cast<HBITMAP>(m_bitmap.Get()); }
    // Copies the whole picture into the target, stretched to fill it; opaque.
    void StretchTo(HDC target, const RECT& area) const;

private:
    UniqueGdiObject m_bitmap;
    int m_width = 0;
    int m_height = 0;
};
