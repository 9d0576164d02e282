#include "src/rm/dib_canvas.h"

#include <algorithm>

namespace rm {

namespace {

constexpr std::uint32_t blank = rmDibCanvas::untouched << 24;

HBITMAP make_section(HDC desktop, int width, int height, std::uint32_t** pixels)
{
    BITMAPINFO info {};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(desktop, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    *pixels = static_cast<std::uint32_t*>(bits);
    return bitmap;
}

}

rmDibCanvas::~rmDibCanvas()
{
    destroy();
}

void rmDibCanvas::create(int width, int height)
{
    destroy();
    if (width < min_side || width > max_side || height < min_side || height > max_side)
        return;
    HWND desktop_window = GetDesktopWindow();
    HDC desktop = GetDC(desktop_window);
    m_colour = make_section(desktop, width, height, &m_colour_pixels);
    if (m_with_alpha)
        m_alpha_bitmap = make_section(desktop, width, height, &m_alpha_pixels);
    if (desktop)
        ReleaseDC(desktop_window, desktop);
    if (!m_colour || !m_colour_pixels || (m_with_alpha && (!m_alpha_bitmap || !m_alpha_pixels))) {
        destroy();
        return;
    }
    m_width = width;
    m_height = height;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::fill(m_colour_pixels, m_colour_pixels + count, blank);
    if (m_alpha_pixels)
        std::fill(m_alpha_pixels, m_alpha_pixels + count, blank);
}

void rmDibCanvas::destroy()
{
    // A bitmap still selected into the context could not be deleted.
    if (m_dc) {
        SelectObject(m_dc, m_previous);
        DeleteDC(m_dc);
        m_dc = nullptr;
        m_previous = nullptr;
    }
    if (m_colour)
        DeleteObject(m_colour);
    if (m_alpha_bitmap)
        DeleteObject(m_alpha_bitmap);
    m_colour = nullptr;
    m_alpha_bitmap = nullptr;
    m_colour_pixels = nullptr;
    m_alpha_pixels = nullptr;
    m_width = 0;
    m_height = 0;
}

HDC rmDibCanvas::get_dc()
{
    if (!m_colour)
        return nullptr;
    if (m_dc)
        return m_dc;
    HWND desktop_window = GetDesktopWindow();
    HDC desktop = GetDC(desktop_window);
    m_dc = CreateCompatibleDC(desktop);
    if (desktop)
        ReleaseDC(desktop_window, desktop);
    if (!m_dc)
        return nullptr;
    m_previous = SelectObject(m_dc, m_colour);
    return m_dc;
}

void rmDibCanvas::release_dc()
{
    if (!m_dc)
        return;
    SelectObject(m_dc, m_previous);
    GdiFlush();
    fix_alpha();
    DeleteDC(m_dc);
    m_dc = nullptr;
    m_previous = nullptr;
}

bool rmDibCanvas::stored_rect(const RECT* rect, RECT& out) const
{
    if (!m_colour)
        return false;
    out = RECT { 0, 0, m_width, m_height };
    if (rect) {
        out = RECT { rect->left, m_height - rect->bottom, rect->right, m_height - rect->top };
        out.left = std::max<LONG>(out.left, 0);
        out.top = std::max<LONG>(out.top, 0);
        out.right = std::min<LONG>(out.right, m_width);
        out.bottom = std::min<LONG>(out.bottom, m_height);
    }
    return out.left < out.right && out.top < out.bottom;
}

void rmDibCanvas::fill(int bitmap, std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b, const RECT* rect)
{
    std::uint32_t* pixels = bitmap == colour_bitmap ? m_colour_pixels : bitmap == alpha_bitmap ? m_alpha_pixels : nullptr;
    RECT area {};
    if (!pixels || !stored_rect(rect, area))
        return;
    const std::uint32_t value = std::uint32_t(a) << 24 | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
    for (LONG y = area.top; y < area.bottom; ++y) {
        std::uint32_t* row = pixels + static_cast<std::size_t>(y) * m_width;
        std::fill(row + area.left, row + area.right, value);
    }
}

void rmDibCanvas::clear(const RECT* rect)
{
    fill(colour_bitmap, untouched, 0, 0, 0, rect);
    fill(alpha_bitmap, untouched, 0, 0, 0, rect);
}

void rmDibCanvas::fix_alpha(const RECT* rect)
{
    RECT area {};
    if (!m_with_alpha || !m_alpha_pixels || !stored_rect(rect, area))
        return;
    const std::uint32_t own_alpha = static_cast<std::uint32_t>(m_alpha & 0xFF) << 24;
    for (LONG y = area.top; y < area.bottom; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * m_width;
        for (LONG x = area.left; x < area.right; ++x) {
            std::uint32_t& colour = m_colour_pixels[row + x];
            if ((colour >> 24) == untouched)
                continue;
            m_alpha_pixels[row + x] = (colour >> 24) != 0 ? colour : (colour & 0x00FFFFFF) | own_alpha;
            colour = (colour & 0x00FFFFFF) | fixed << 24;
        }
    }
}

void rmDibCanvas::get_bits(std::uint32_t** pixels, int* stride, const RECT* rect)
{
    if (!m_colour)
        return;
    RECT area { 0, 0, m_width, m_height };
    if (rect) {
        area = RECT { std::max<LONG>(rect->left, 0), std::max<LONG>(rect->top, 0), std::min<LONG>(rect->right, m_width),
            std::min<LONG>(rect->bottom, m_height) };
        if (area.left >= area.right || area.top >= area.bottom)
            return;
    }
    std::uint32_t* base = m_with_alpha && m_alpha_pixels ? m_alpha_pixels : m_colour_pixels;
    if (pixels)
        *pixels = base + static_cast<std::size_t>(area.top) * m_width + area.left;
    if (stride)
        *stride = 4 * m_width;
}

}
