/*
 * Describes the pixel formats in a table and converts rows of pixels between them. In general a
 * conversion passes through a row of red, green, blue and alpha bytes: to_rgba8 unpacks into it,
 * from_rgba8 packs out of it, and convert_row joins the two. Pairs of the common 24 and 32-bit
 * layouts take direct paths in convert_row instead, with vector code where it is available. The
 * row functions trust the caller for buffer sizes, and the code that handles whole words relies on
 * little-endian byte order.
 */
#include "platform/d3d8/format.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace d3d8 {
namespace {

// The array size must match the number of rows. Too many rows don't compile, but too few leave
// extra entries at the end that format_info would still search.
constexpr std::array<FormatInfo, 19> k_formats = { {
    // format, bytes, texture, render target, depth, stencil bits, alpha
    { D3DFMT_R8G8B8, 3, false, false, false, 0, false },
    { D3DFMT_A8R8G8B8, 4, true, true, false, 0, true },
    { D3DFMT_X8R8G8B8, 4, true, true, false, 0, false },
    { D3DFMT_R5G6B5, 2, true, true, false, 0, false },
    { D3DFMT_X1R5G5B5, 2, true, true, false, 0, false },
    { D3DFMT_A1R5G5B5, 2, true, true, false, 0, true },
    { D3DFMT_A4R4G4B4, 2, true, false, false, 0, true },
    { D3DFMT_R3G3B2, 1, true, false, false, 0, false },
    { D3DFMT_A8, 1, true, false, false, 0, true },
    { D3DFMT_A8R3G3B2, 2, true, false, false, 0, true },
    { D3DFMT_X4R4G4B4, 2, true, false, false, 0, false },
    { D3DFMT_L8, 1, true, false, false, 0, false },
    { D3DFMT_A8L8, 2, true, false, false, 0, true },
    { D3DFMT_A4L4, 1, true, false, false, 0, true },
    { D3DFMT_A2B10G10R10, 4, true, false, false, 0, true },
    { D3DFMT_D16, 2, false, false, true, 0, false },
    { D3DFMT_D24X8, 4, false, false, true, 0, false },
    { D3DFMT_D24S8, 4, false, false, true, 8, false },
    { D3DFMT_D32, 4, false, false, true, 0, false },
} };

// Widens an n-bit channel to 8 bits by repeating its high bits.
constexpr BYTE widen(unsigned value, unsigned bits)
{
    // The 5-bit value 10011 becomes 10011000, and its copy shifted down by 5 fills the rest:
    // 10011100. Narrow channels need more rounds, as with 2 bits, where 10 grows to 10101010. Zero
    // stays 0 and the largest value becomes 255.
    unsigned result = value << (8 - bits);
    for (unsigned filled = bits; filled < 8; filled += bits)
        result |= result >> filled;
    return static_cast<BYTE>(result);
}

constexpr unsigned narrow(BYTE value, unsigned bits)
{
    // Scales and rounds to the nearest step instead of cutting bits off: 128 in 5 bits is (128 *
    // 31 + 127) / 255 = 16, and 255 gives the full 31.
    const unsigned top = (1u << bits) - 1;
    return (value * top + 127) / 255;
}

unsigned read16(const BYTE* p) { return p[0] | (p[1] << 8); }
void write16(BYTE* p, unsigned v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
// Put together byte by byte, so p needs no alignment. The top byte is cast first because shifting
// it by 24 as an int could reach the sign bit.
std::uint32_t read32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }
void write32(BYTE* p, std::uint32_t v)
{
    write16(p, v & 0xFFFF);
    write16(p + 2, v >> 16);
}

void set(BYTE* rgba, unsigned r, unsigned g, unsigned b, unsigned a)
{
    rgba[0] = static_cast<BYTE>(r);
    rgba[1] = static_cast<BYTE>(g);
    rgba[2] = static_cast<BYTE>(b);
    rgba[3] = static_cast<BYTE>(a);
}

BYTE luminance(const BYTE* rgba)
{
    // The weights add up to 256, so white stays 255 after the shift; the 128 rounds to nearest.
    return static_cast<BYTE>((rgba[0] * 77 + rgba[1] * 150 + rgba[2] * 29 + 128) >> 8);
}

}

const FormatInfo* format_info(D3DFORMAT format)
{
    for (const FormatInfo& info : k_formats)
        if (info.format == format)
            return &info;
    return nullptr;
}

UINT row_pitch(D3DFORMAT format, UINT width)
{
    const FormatInfo* info = format_info(format);
    // A format the table doesn't list counts as 4 bytes per pixel. Rows are padded to a multiple
    // of 4 bytes: 5 pixels of D3DFMT_R8G8B8 take 15 bytes and get a pitch of 16.
    const UINT bytes = info ? info->bytes : 4;
    return (width * bytes + 3) & ~3u;
}

D3DSURFACE_DESC surface_description(D3DFORMAT format, DWORD usage, D3DPOOL pool, UINT width, UINT height)
{
    D3DSURFACE_DESC description {};
    description.Format = format;
    description.Type = D3DRTYPE_SURFACE;
    description.Usage = usage;
    description.Pool = pool;
    description.Width = width;
    description.Height = height;
    description.MultiSampleType = D3DMULTISAMPLE_NONE;
    // Counts the padding at the end of each row as well.
    description.Size = row_pitch(format, width) * height;
    return description;
}

bool valid_rect(const RECT& rect, UINT width, UINT height)
{
    // Right and bottom are exclusive, and empty rectangles fail. The casts to unsigned are reached
    // only after left >= 0 and left < right have shown right to be positive, and likewise for
    // bottom.
    return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
           static_cast<UINT>(rect.right) <= width && static_cast<UINT>(rect.bottom) <= height;
}

/// Blue, green, red and alpha bytes to red, green, blue and alpha (or back:
/// the same swap), alpha forced to 255 when asked; a row at a time.
void swap_red_blue(const BYTE* s, BYTE* d, UINT count, bool opaque)
{
    const std::uint32_t alpha = opaque ? 0xFF000000u : 0u;
    UINT i = 0;
#if defined(__SSE2__)
    // Four pixels at a time (a video's picture goes through here every frame).
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i set = _mm_set1_epi32(static_cast<int>(alpha));
    // Stops when fewer than four pixels are left; the loop below carries on from the same i.
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        // Read as a word, a pixel is alpha, red, green, blue from the top down. Green and alpha
        // stay, red and blue trade places: 0x80112233 becomes 0x80332211, or 0xFF332211 when
        // opaque.
        const __m128i swapped = _mm_or_si128(_mm_or_si128(_mm_and_si128(v, keep), _mm_and_si128(_mm_srli_epi32(v, 16), low)),
                                             _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low), 16), set));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), swapped);
    }
#endif
    for (; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, s + 4 * i, 4);
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | alpha;
        std::memcpy(d + 4 * i, &v, 4);
    }
}

void to_rgba8(D3DFORMAT format, const BYTE* s, BYTE* d, UINT count)
{
    // The formats of pictures and videos, a row at a time.
    if (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8) {
        swap_red_blue(s, d, count, format == D3DFMT_X8R8G8B8);
        return;
    }
    if (format == D3DFMT_R8G8B8) {
        // Four pixels from three words: blue, green, red bytes each.
        auto rgba = [](std::uint32_t bgr) {
            // Takes blue in the lowest byte and returns red there, with alpha set to 255.
            return (bgr & 0x00FF00u) | ((bgr >> 16) & 0xFFu) | ((bgr & 0xFFu) << 16) | 0xFF000000u;
        };
        UINT i = 0;
        for (; i + 4 <= count; i += 4, s += 12, d += 16) {
            std::uint32_t a, b, c;
            std::memcpy(&a, s, 4);
            std::memcpy(&b, s + 4, 4);
            std::memcpy(&c, s + 8, 4);
            // The second pixel has its blue in the top byte of a and its green and red in the low
            // half of b; the third has blue and green in the high half of b and red in the low
            // byte of c. The fourth is the upper three bytes of c.
            const std::uint32_t pixels[4] = { rgba(a & 0xFFFFFFu), rgba((a >> 24) | ((b & 0xFFFFu) << 8)),
                                              rgba((b >> 16) | ((c & 0xFFu) << 16)), rgba(c >> 8) };
            std::memcpy(d, pixels, 16);
        }
        for (; i < count; ++i, s += 3, d += 4)
            set(d, s[2], s[1], s[0], 255);
        return;
    }
    // Each known format moves s on by its own pixel size, while d moves by 4 bytes throughout.
    for (UINT i = 0; i < count; ++i, d += 4) {
        switch (format) {
        case D3DFMT_R8G8B8:
            set(d, s[2], s[1], s[0], 255);
            s += 3;
            break;
        case D3DFMT_A8R8G8B8:
            set(d, s[2], s[1], s[0], s[3]);
            s += 4;
            break;
        case D3DFMT_X8R8G8B8:
            set(d, s[2], s[1], s[0], 255);
            s += 4;
            break;
        case D3DFMT_A2B10G10R10: {
            // Red is in the low ten bits here, unlike the other packed colours. Each ten-bit
            // channel loses its two lowest bits.
            const std::uint32_t v = read32(s);
            set(d, (v & 0x3FF) >> 2, ((v >> 10) & 0x3FF) >> 2, ((v >> 20) & 0x3FF) >> 2, widen(v >> 30, 2));
            s += 4;
            break;
        }
        case D3DFMT_R5G6B5: {
            const unsigned v = read16(s);
            set(d, widen(v >> 11, 5), widen((v >> 5) & 0x3F, 6), widen(v & 0x1F, 5), 255);
            s += 2;
            break;
        }
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            const unsigned v = read16(s);
            // The single alpha bit becomes 255 or 0; the X format's spare bit is ignored and read
            // as opaque.
            const unsigned a = format == D3DFMT_X1R5G5B5 || (v & 0x8000) ? 255 : 0;
            set(d, widen((v >> 10) & 0x1F, 5), widen((v >> 5) & 0x1F, 5), widen(v & 0x1F, 5), a);
            s += 2;
            break;
        }
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4: {
            const unsigned v = read16(s);
            const unsigned a = format == D3DFMT_X4R4G4B4 ? 255 : widen(v >> 12, 4);
            set(d, widen((v >> 8) & 0xF, 4), widen((v >> 4) & 0xF, 4), widen(v & 0xF, 4), a);
            s += 2;
            break;
        }
        case D3DFMT_R3G3B2:
            set(d, widen(s[0] >> 5, 3), widen((s[0] >> 2) & 7, 3), widen(s[0] & 3, 2), 255);
            s += 1;
            break;
        case D3DFMT_A8R3G3B2:
            set(d, widen(s[0] >> 5, 3), widen((s[0] >> 2) & 7, 3), widen(s[0] & 3, 2), s[1]);
            s += 2;
            break;
        case D3DFMT_A8:
            set(d, 0, 0, 0, s[0]);
            s += 1;
            break;
        case D3DFMT_L8:
            set(d, s[0], s[0], s[0], 255);
            s += 1;
            break;
        case D3DFMT_A8L8:
            set(d, s[0], s[0], s[0], s[1]);
            s += 2;
            break;
        case D3DFMT_A4L4: {
            const BYTE l = widen(s[0] & 0xF, 4);
            set(d, l, l, l, widen(s[0] >> 4, 4));
            s += 1;
            break;
        }
        // Formats without a case, the depth formats among them, come out as transparent black, and
        // s stays where it is.
        default:
            set(d, 0, 0, 0, 0);
            break;
        }
    }
}

void from_rgba8(D3DFORMAT format, const BYTE* s, BYTE* d, UINT count)
{
    if (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8) {
        swap_red_blue(s, d, count, format == D3DFMT_X8R8G8B8);
        return;
    }
    for (UINT i = 0; i < count; ++i, s += 4) {
        switch (format) {
        case D3DFMT_R8G8B8:
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d += 3;
            break;
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = format == D3DFMT_A8R8G8B8 ? s[3] : 255;
            d += 4;
            break;
        case D3DFMT_A2B10G10R10:
            // Ten-bit channels are rounded as in narrow, so 255 becomes 1023.
            write32(d, ((s[0] * 1023u + 127) / 255) | (((s[1] * 1023u + 127) / 255) << 10) |
                           (((s[2] * 1023u + 127) / 255) << 20) | (narrow(s[3], 2) << 30));
            d += 4;
            break;
        case D3DFMT_R5G6B5:
            write16(d, (narrow(s[0], 5) << 11) | (narrow(s[1], 6) << 5) | narrow(s[2], 5));
            d += 2;
            break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            // Alpha keeps one bit: 128 and above is opaque, 127 and below transparent. The X
            // format gets the bit set regardless.
            const unsigned a = format == D3DFMT_X1R5G5B5 || s[3] >= 128 ? 0x8000 : 0;
            write16(d, a | (narrow(s[0], 5) << 10) | (narrow(s[1], 5) << 5) | narrow(s[2], 5));
            d += 2;
            break;
        }
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4: {
            const unsigned a = format == D3DFMT_X4R4G4B4 ? 0xF : narrow(s[3], 4);
            write16(d, (a << 12) | (narrow(s[0], 4) << 8) | (narrow(s[1], 4) << 4) | narrow(s[2], 4));
            d += 2;
            break;
        }
        case D3DFMT_R3G3B2:
            d[0] = static_cast<BYTE>((narrow(s[0], 3) << 5) | (narrow(s[1], 3) << 2) | narrow(s[2], 2));
            d += 1;
            break;
        case D3DFMT_A8R3G3B2:
            d[0] = static_cast<BYTE>((narrow(s[0], 3) << 5) | (narrow(s[1], 3) << 2) | narrow(s[2], 2));
            d[1] = s[3];
            d += 2;
            break;
        case D3DFMT_A8:
            d[0] = s[3];
            d += 1;
            break;
        case D3DFMT_L8:
            d[0] = luminance(s);
            d += 1;
            break;
        case D3DFMT_A8L8:
            d[0] = luminance(s);
            d[1] = s[3];
            d += 2;
            break;
        case D3DFMT_A4L4:
            // Alpha goes into the high four bits and luminance into the low four, the way to_rgba8
            // takes them apart.
            d[0] = static_cast<BYTE>((narrow(s[3], 4) << 4) | narrow(luminance(s), 4));
            d += 1;
            break;
        // Nothing is written for a format without a case, so d keeps what it held.
        default:
            break;
        }
    }
}


#if defined(__SSE2__)
/// Blue, green, red bytes to blue, green, red, 255, four pixels a step with a
/// byte shuffle; each load reads 16 bytes of which the last 4 belong to the
/// next step, so it stops short of the row's end. Returns the pixels done.
__attribute__((target("ssse3"))) static UINT widen_24_ssse3(const BYTE* s, BYTE* d, UINT count)
{
    // An index of -1 makes the shuffle write a zero byte, which leaves room for the alpha to be
    // ORed in.
    const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    UINT i = 0;
    // Six pixels are 18 bytes, enough for a 16-byte load, while five are only 15. That is why the
    // limit is 6 although each step converts 4.
    for (; i + 6 <= count; i += 4, s += 12, d += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), order), alpha));
    return i;
}
#endif

void convert_row(D3DFORMAT from, const BYTE* s, D3DFORMAT to, BYTE* d, UINT count, BYTE* rgba)
{
    // rgba is scratch space for the caller to provide, at least count * 4 bytes. It is used only
    // at the end, when none of the direct paths fits.
    const bool from_argb = from == D3DFMT_A8R8G8B8 || from == D3DFMT_X8R8G8B8;
    const bool to_argb = to == D3DFMT_A8R8G8B8 || to == D3DFMT_X8R8G8B8;
    if (to_argb && (from_argb || from == D3DFMT_R8G8B8)) {
        // Blue, green, red (and alpha) bytes stay in their order; alpha is 255
        // unless both sides carry it.
        if (from == D3DFMT_A8R8G8B8 && to == D3DFMT_A8R8G8B8) {
            std::memcpy(d, s, static_cast<std::size_t>(count) * 4);
            return;
        }
        // At least one side is the X format here, so alpha is forced to 255: either the source has
        // none to offer or the target doesn't carry it.
        if (from_argb) {
            UINT i = 0;
#if defined(__SSE2__)
            const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
            for (; i + 4 <= count; i += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i),
                                 _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i)), alpha));
#endif
            for (; i < count; ++i) {
                std::uint32_t v;
                std::memcpy(&v, s + 4 * i, 4);
                v |= 0xFF000000u;
                std::memcpy(d + 4 * i, &v, 4);
            }
            return;
        }
        UINT i = 0;
#if defined(__SSE2__)
        // widen_24_ssse3 is compiled for SSSE3 whatever the rest of the build assumes, so it may
        // run only where the processor has it. The static asks once and keeps the answer.
        static const bool shuffles = __builtin_cpu_supports("ssse3");
        i = shuffles ? widen_24_ssse3(s, d, count) : 0;
        // The shuffle leaves a remainder for the loops below. Of 9 pixels it does 4, since 4 + 6
        // is more than 9; the word loop takes 4 more and the last loop the ninth.
        s += static_cast<std::size_t>(i) * 3;
        d += static_cast<std::size_t>(i) * 4;
#endif
        // Four pixels from three words, as to_rgba8 reads them.
        for (; i + 4 <= count; i += 4, s += 12, d += 16) {
            std::uint32_t a, b, c;
            std::memcpy(&a, s, 4);
            std::memcpy(&b, s + 4, 4);
            std::memcpy(&c, s + 8, 4);
            // No masks are needed, because the stray byte of the neighbouring pixel lands in the
            // top byte, where the OR turns it into 255 anyway.
            const std::uint32_t pixels[4] = { a | 0xFF000000u, (a >> 24) | (b << 8) | 0xFF000000u,
                                              (b >> 16) | (c << 16) | 0xFF000000u, (c >> 8) | 0xFF000000u };
            std::memcpy(d, pixels, 16);
        }
        for (; i < count; ++i, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
        return;
    }
    if (from == D3DFMT_R8G8B8 && to == D3DFMT_R8G8B8) {
        std::memcpy(d, s, static_cast<std::size_t>(count) * 3);
        return;
    }
    // The general way round: other pairs are unpacked to 8 bits per channel and packed again, even
    // when both formats are the same. Ten-bit channels therefore lose precision here.
    to_rgba8(from, s, rgba, count);
    from_rgba8(to, rgba, d, count);
}

}
