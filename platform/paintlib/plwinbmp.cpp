/*
 * Allocates the 32-bit pixel store behind a picture and can fill it from a GDI bitmap. Create
 * checks the size, clears the pixels and writes the matching header; CreateFromHBitmap calls it
 * first and then copies rows in through GetLine.
 */
#include "platform/paintlib/plwinbmp.h"

#include "platform/paintlib/plexcept.h"

#include <cstring>

PLWinBmp::PLWinBmp() = default;

PLWinBmp::~PLWinBmp() = default;

void PLWinBmp::Create(int width, int height, bool alpha)
{
    // The product is taken in 64 bits. A 16384 by 16384 picture passes the side limits but its
    // 268435456 pixels exceed max_pixels. Throwing here leaves the previous picture untouched.
    if (width <= 0 || height <= 0 || width > max_side || height > max_side
        || static_cast<int64_t>(width) * height > max_pixels)
        throw PLTextException(PL_ERRDIB_TOO_LARGE, "picture size out of range");
    m_width = width;
    m_height = height;
    m_alpha = alpha;
    m_pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    m_info = {};
    m_info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    m_info.bmiHeader.biWidth = width;
    // A positive height declares bottom-up rows, which GetLine relies on.
    m_info.bmiHeader.biHeight = height;
    m_info.bmiHeader.biPlanes = 1;
    m_info.bmiHeader.biBitCount = 32;
    m_info.bmiHeader.biCompression = BI_RGB;
    m_info.bmiHeader.biSizeImage = static_cast<DWORD>(m_pixels.size());
}

void PLWinBmp::CreateFromHBitmap(HBITMAP bitmap)
{
    BITMAP description {};
    if (!bitmap || GetObjectA(bitmap, sizeof(description), &description) < static_cast<int>(sizeof(BITMAP)))
        throw PLTextException(PL_ERRFORMAT_NOT_SUPPORTED, "not a bitmap");
    Create(description.bmWidth, description.bmHeight, false);
    // GDI draws the bitmap into a top-down 32-bit section whose rows are read back.
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = m_width;
    // Negative height makes the section top-down, so row y lies at y * width * 4; 32-bit rows need
    // no padding.
    info.bmiHeader.biHeight = -m_height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC source = CreateCompatibleDC(nullptr);
    HDC target = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(target, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (source && target && section && bits) {
        HGDIOBJ old_source = SelectObject(source, bitmap);
        HGDIOBJ old_target = SelectObject(target, section);
        copied = BitBlt(target, 0, 0, m_width, m_height, source, 0, 0, SRCCOPY);
        // GDI does not delete a bitmap still selected into a device context, so the old objects go
        // back before the cleanup.
        SelectObject(source, old_source);
        SelectObject(target, old_target);
        if (copied)
            for (int y = 0; y < m_height; ++y)
                std::memcpy(GetLine(y), static_cast<BYTE*>(bits) + static_cast<size_t>(y) * m_width * 4,
                    static_cast<size_t>(m_width) * 4);
    }
    if (section)
        DeleteObject(section);
    if (source)
        DeleteDC(source);
    if (target)
        DeleteDC(target);
    if (!copied)
        throw PLTextException(PL_ERRINTERNAL, "bitmap could not be read");
}
