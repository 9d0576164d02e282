#include "src/zel/color.h"

namespace zel {

namespace {

uint32_t pack(long a, long r, long g, long b)
{
    return (static_cast<uint32_t>(a) & 0xFF) << 24 | (static_cast<uint32_t>(r) & 0xFF) << 16
        | (static_cast<uint32_t>(g) & 0xFF) << 8 | (static_cast<uint32_t>(b) & 0xFF);
}

}

Color::~Color() = default;

long Color::operator[](int) const { return 0; }

ColorT::~ColorT() = default;

long ColorT::operator[](int channel) const
{
    switch (channel) {
    case 0:
        return a;
    case 1:
        return r;
    case 2:
        return g;
    case 3:
        return b;
    default:
        return 0;
    }
}

uint32_t ColorT::argb() const { return pack(a, r, g, b); }

std::optional<uint32_t> argb(const Color& colour)
{
    if (colour.format != pixel_a8r8g8b8)
        return std::nullopt;
    return pack(colour[0], colour[1], colour[2], colour[3]);
}

}
