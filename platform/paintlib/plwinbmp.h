#pragma once

// A bitmap in memory as the engine receives decoded pictures: 32 bits per
// pixel, rows bottom-up, blue first, with a flag saying whether the picture
// had an alpha channel.

#include "platform/pixel_blocks/recycled.h"
#include "platform/win32/wingdi.h"

#include <cstdint>
#include <vector>

class KAV_EXPORT PLWinBmp {
public:
    PLWinBmp();
    PLWinBmp(const PLWinBmp&) = delete;
    PLWinBmp& operator=(const PLWinBmp&) = delete;
    virtual ~PLWinBmp();

    /// A bitmap of the size with every pixel transparent black; throws when
    /// the size is not positive or larger than a picture may be.
    void Create(int width, int height, bool alpha);
    /// Copies a GDI bitmap's pixels; its alpha bytes are not kept.
    void CreateFromHBitmap(HBITMAP bitmap);

    BITMAPINFO* GetBMI() { return &m_info; }
    /// The bottom row first.
    BYTE* GetBits() { return m_pixels.empty() ? nullptr : m_pixels.data(); }
    /// Row pointers top to bottom.
    BYTE* GetLine(int y) { return GetBits() + static_cast<size_t>(m_height - 1 - y) * GetBytesPerLine(); }
    int GetBytesPerLine() const { return m_width * 4; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBitsPerPixel() const { return 32; }
    bool HasAlpha() const { return m_alpha; }
    void SetHasAlpha(bool alpha) { m_alpha = alpha; }

    /// The largest picture accepted, in pixels per side and in all.
    static constexpr int max_side = 16384;
    static constexpr int64_t max_pixels = 64LL * 1024 * 1024;

private:
    BITMAPINFO m_info {};
    std::vector<BYTE, pixel_blocks::Recycled<BYTE>> m_pixels;
    int m_width = 0;
    int m_height = 0;
    bool m_alpha = false;
};
