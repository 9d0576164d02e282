#pragma once

#include "src/zel/pixel_type.h"

#include <cstdint>
#include <optional>

namespace zel {

/// A colour whose channels follow a pixel type code. The base holds no channels.
class KAV_EXPORT Color {
public:
    explicit Color(long format) : format(format) { }
    Color(const Color&) = default;
    Color& operator=(const Color&) = default;
    virtual ~Color();

    /// The value of a channel; always 0 in the base.
    virtual long operator[](int channel) const;

    long format;
};

/// An 8-bit alpha, red, green and blue colour (pixel_a8r8g8b8).
class KAV_EXPORT ColorT : public Color {
public:
    /// Leaves the channels unset.
    ColorT() : Color(pixel_a8r8g8b8) { }
    ColorT(long a, long r, long g, long b) : Color(pixel_a8r8g8b8), a(a), r(r), g(g), b(b) { }
    ColorT(const ColorT&) = default;
    ColorT& operator=(const ColorT&) = default;
    ~ColorT() override;

    /// Channel 0 is alpha, 1 red, 2 green, 3 blue; any other gives 0.
    long operator[](int channel) const override;
    /// a << 24 | r << 16 | g << 8 | b, each channel cut to its low 8 bits.
    uint32_t argb() const;

    long a;
    long r;
    long g;
    long b;
};

/// The 32-bit ARGB value of a colour of format pixel_a8r8g8b8; nothing for any other format.
KAV_EXPORT std::optional<uint32_t> argb(const Color& colour);

}
