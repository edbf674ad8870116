/*
 * Builds a whole bitmap file in memory, the two headers followed by the pixel rows, and returns it
 * as a byte string.
 */
#pragma once
// Small picture files for tests: an uncompressed 24-bit BMP whose left half is one colour and
// right half another.
#include <windows.h>

#include <string>

inline std::string TwoColourBmp(int width, int height, COLORREF left, COLORREF right) {
    // BMP rows are padded to a multiple of four bytes: width 5 needs 15 and takes 16, width 4
    // needs 12 and stays at 12.
    const int stride = (width * 3 + 3) & ~3;
    const DWORD imageBytes = static_cast<DWORD>(stride * height);
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + imageBytes;
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = imageBytes;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
    bytes.append(reinterpret_cast<const char*>(&info), sizeof(info));
    for (int y = 0; y < height; ++y) {
        std::string row(static_cast<size_t>(stride), '\0');
        for (int x = 0; x < width; ++x) {
            // An odd width gives the extra column to the right: of 5 columns, 2 are left.
            const COLORREF c = x < width / 2 ? left : right;
            // The file wants blue, green, red, while a COLORREF keeps red in its lowest byte.
            row[static_cast<size_t>(x * 3)] = static_cast<char>(GetBValue(c));
            row[static_cast<size_t>(x * 3 + 1)] = static_cast<char>(GetGValue(c));
            row[static_cast<size_t>(x * 3 + 2)] = static_cast<char>(GetRValue(c));
        }
        bytes += row;
    }
    return bytes;
}
