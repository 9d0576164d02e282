#pragma once

// A GDI drawing surface whose pixels can be uploaded as a texture: a colour
// bitmap that GDI draws into, and an alpha bitmap that collects what was drawn
// with its opacity.

#include "platform/win32/windows.h"

#include <cstdint>

namespace rm {

/// Both bitmaps are 32-bit bottom-up DIB sections of the same size, a pixel
/// being alpha in the top byte, then red, green and blue. Pixels GDI has not
/// touched since the last clear carry 0x01 in the colour bitmap's top byte;
/// GDI writes 0 there, and fix_alpha marks the pixels it has taken over with
/// 0xFE. Rectangles are given with y growing downwards. Render thread only.
class KAV_EXPORT rmDibCanvas {
public:
    static constexpr int min_side = 4;
    static constexpr int max_side = 2048;
    /// Top bytes of the colour bitmap: untouched, and taken over by fix_alpha.
    static constexpr std::uint32_t untouched = 0x01;
    static constexpr std::uint32_t fixed = 0xFE;

    enum Bitmap { colour_bitmap = 1, alpha_bitmap = 2 };

    rmDibCanvas() = default;
    rmDibCanvas(const rmDibCanvas&) = delete;
    rmDibCanvas& operator=(const rmDibCanvas&) = delete;
    ~rmDibCanvas();

    /// Makes the bitmaps, every pixel 0x01000000. A side outside 4..2048, or
    /// bitmaps that cannot be made, leave the canvas empty.
    void create(int width, int height);
    /// Empties the canvas (a context still held is given back first).
    void destroy();
    /// A memory context with the colour bitmap selected, held until
    /// release_dc; null for an empty canvas.
    HDC get_dc();
    /// Gives the context back and takes over what was drawn (fix_alpha).
    void release_dc();
    /// Every pixel of the chosen bitmap in the rectangle (the whole canvas
    /// when null) becomes a << 24 | r << 16 | g << 8 | b.
    void fill(int bitmap, std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b, const RECT* rect = nullptr);
    /// Both bitmaps back to alpha 1 and black in the rectangle (all when null).
    void clear(const RECT* rect = nullptr);
    /// For each pixel GDI drew since the last clear: the alpha bitmap takes the
    /// colour pixel (with the canvas's alpha where GDI left 0 in the top byte),
    /// and the colour pixel is marked 0xFE.
    void fix_alpha(const RECT* rect = nullptr);
    /// The first pixel of the rectangle (rows as stored, not turned) in the
    /// alpha bitmap, or the colour bitmap without one, and the row stride in
    /// bytes. Out arguments stay as they were when the rectangle misses.
    void get_bits(std::uint32_t** pixels, int* stride, const RECT* rect = nullptr);

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool empty() const { return !m_colour; }
    const std::uint32_t* colour_pixels() const { return m_colour_pixels; }
    const std::uint32_t* alpha_pixels() const { return m_alpha_pixels; }

private:
    /// The rectangle turned for the bottom-up rows and clipped; false when empty.
    bool stored_rect(const RECT* rect, RECT& out) const;

    int m_with_alpha = 1;
    HDC m_dc = nullptr;
    HGDIOBJ m_previous = nullptr;
    int m_alpha = 255;
    int m_width = 0;
    int m_height = 0;
    HBITMAP m_colour = nullptr;
    HBITMAP m_alpha_bitmap = nullptr;
    std::uint32_t* m_colour_pixels = nullptr;
    std::uint32_t* m_alpha_pixels = nullptr;
};

}
