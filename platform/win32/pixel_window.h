#pragma once

// Windows whose picture the stand-in draws itself (the system menu popup,
// dialogs): their pixels are kept in memory and shown through a GL context of
// the window. Not exported.

#include "platform/win32/gl_context.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace win32::user {

struct PixelWindow {
    HWND window = nullptr;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, top-down rows
    std::unique_ptr<GLContext> gl;
    bool gl_tried = false;
};

/// Shows the pixels in the window where a GL context can be had.
void present(PixelWindow& target);

/// Draws into a fresh 32-bit top-down DIB section of the target's size with
/// the callback and keeps the result as the target's pixels.
template <typename Draw>
void render(PixelWindow& target, Draw draw);

}

#include "platform/win32/wingdi.h"

namespace win32::user {

template <typename Draw>
void render(PixelWindow& target, Draw draw)
{
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = target.width;
    info.bmiHeader.biHeight = -target.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits)
        return;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    draw(dc);
    GdiFlush();
    const auto* source = static_cast<const std::uint32_t*>(bits);
    target.pixels.assign(source, source + static_cast<std::size_t>(target.width) * target.height);
    for (std::uint32_t& pixel : target.pixels)
        pixel &= 0x00FFFFFF;
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

}
