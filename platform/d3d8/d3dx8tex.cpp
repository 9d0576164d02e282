// D3DX surface loads and texture creation. A load reads the source rows,
// converts them to 8-bit RGBA (or straight to the surface's format where the
// formats allow), filters them to the destination area and writes them into
// the locked surface. Loads repeat with the same sizes (a video's frame, a
// scene's pictures), so each thread keeps its scratch buffers from one load
// to the next; each says at its declaration what bounds it.

#include "platform/d3d8/d3dx8tex.h"

#include "platform/d3d8/device.h"
#include "platform/d3d8/format.h"
#include "platform/d3d8/objects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace d3d8 {
namespace {

/// A picture as 8-bit RGBA rows (red, green, blue, alpha bytes).
struct Picture {
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> rgba;
};

bool colour_format(D3DFORMAT format)
{
    const FormatInfo* info = format_info(format);
    return info && !info->depth;
}

/// A thread's scratch picture keeps at most this much memory after a load: a
/// video frame of 2048 x 2048 pixels; a larger picture's memory goes back
/// after its load, so that one large load does not pin it in every thread.
constexpr std::size_t kept_picture_bytes = 16u << 20;

/// The calling thread's picture for the source of a load: kept between loads,
/// so a picture loaded every frame does not map fresh memory each time. It
/// holds the source rectangle, 4 bytes a pixel, trimmed to
/// kept_picture_bytes after each load.
Picture& scratch_picture()
{
    thread_local Picture picture;
    return picture;
}

/// Lets a large scratch picture's memory go after a load.
void trim(Picture& picture)
{
    if (picture.rgba.capacity() > kept_picture_bytes)
        std::vector<BYTE>().swap(picture.rgba);
}

/// Reads the rectangle into the picture (its old pixels are overwritten).
void read_picture(const BYTE* source, D3DFORMAT format, UINT pitch, const RECT& rect, D3DCOLOR color_key,
                  Picture& picture)
{
    picture.width = rect.right - rect.left;
    picture.height = rect.bottom - rect.top;
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    const UINT bytes = format_info(format)->bytes;
    for (UINT y = 0; y < picture.height; ++y)
        to_rgba8(format, source + static_cast<std::size_t>(rect.top + y) * pitch + static_cast<std::size_t>(rect.left) * bytes,
                 picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4, picture.width);
    if (color_key != 0) {
        const BYTE key[4] = { static_cast<BYTE>(color_key >> 16), static_cast<BYTE>(color_key >> 8),
                              static_cast<BYTE>(color_key), static_cast<BYTE>(color_key >> 24) };
        for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
            if (std::memcmp(&picture.rgba[i], key, 4) == 0)
                std::memset(&picture.rgba[i], 0, 4);
    }
}

/// Pixel for pixel from the top left corner; transparent black where the
/// source ends.
Picture unfiltered(const Picture& source, UINT width, UINT height)
{
    Picture result { width, height, std::vector<BYTE>(static_cast<std::size_t>(width) * height * 4, 0) };
    const UINT columns = std::min(width, source.width), rows = std::min(height, source.height);
    for (UINT y = 0; y < rows; ++y)
        std::memcpy(result.rgba.data() + static_cast<std::size_t>(y) * width * 4,
                    source.rgba.data() + static_cast<std::size_t>(y) * source.width * 4, columns * 4);
    return result;
}

/// The weights of a triangle filter taking size source samples to count, in
/// fixed point (one is 1 << weight_bits): each destination sample spans scale
/// source samples (at least one), and a source sample weighs by its distance
/// from the destination sample's centre. The samples of destination i are
/// the run first[i], first[i] + 1, ... of length[i] entries, their weights at
/// offset[i] in weights; samples past an edge count as the edge's sample.
struct Taps {
    static constexpr int weight_bits = 14;
    UINT size = 0;
    UINT count = 0;
    std::vector<UINT> first, length, offset;
    std::vector<std::int32_t> weights;
};

Taps triangle_taps(UINT size, UINT count)
{
    Taps taps;
    taps.size = size;
    taps.count = count;
    taps.first.resize(count);
    taps.length.resize(count);
    taps.offset.resize(count);
    const double scale = static_cast<double>(size) / count;
    const double radius = std::max(1.0, scale);
    std::vector<double> weights;
    for (UINT i = 0; i < count; ++i) {
        const double centre = (i + 0.5) * scale;
        const long first = static_cast<long>(std::floor(centre - radius - 0.5));
        const long last = static_cast<long>(std::ceil(centre + radius - 0.5));
        const long low = std::clamp<long>(first, 0, static_cast<long>(size) - 1);
        const long high = std::clamp<long>(last, 0, static_cast<long>(size) - 1);
        weights.assign(static_cast<std::size_t>(high - low + 1), 0.0);
        double total = 0;
        for (long j = first; j <= last; ++j) {
            const double weight = 1.0 - std::fabs(j + 0.5 - centre) / radius;
            if (weight <= 0)
                continue;
            weights[static_cast<std::size_t>(std::clamp(j, low, high) - low)] += weight;
            total += weight;
        }
        // Rounded to fixed point, with the rounding's remainder given to the
        // largest weight so that the weights add up to exactly one.
        const std::int32_t one = 1 << Taps::weight_bits;
        std::size_t begin = 0, end = weights.size();
        while (begin < end && weights[begin] <= 0)
            ++begin;
        while (end > begin && weights[end - 1] <= 0)
            --end;
        std::size_t lead = begin;
        taps.first[i] = static_cast<UINT>(low + static_cast<long>(begin));
        taps.length[i] = static_cast<UINT>(end - begin);
        taps.offset[i] = static_cast<UINT>(taps.weights.size());
        std::int32_t sum = 0;
        for (std::size_t k = begin; k < end; ++k) {
            const auto fixed = static_cast<std::int32_t>(std::lround(weights[k] / total * one));
            if (weights[k] > weights[lead])
                lead = k;
            taps.weights.push_back(fixed);
            sum += fixed;
        }
        if (end > begin)
            taps.weights[taps.offset[i] + (lead - begin)] += one - sum;
    }
    return taps;
}

/// The taps for a size to count, made once and kept for the thread's next
/// loads of that size (a video loads a frame of one size many times).
const Taps& cached_taps(UINT size, UINT count, bool across)
{
    // One set of taps for each direction, the last sizes': at most 8 bytes a
    // source sample and 24 a destination sample, whose count the largest
    // surface's side bounds; small beside a picture, so never trimmed.
    thread_local Taps kept[2];
    Taps& taps = kept[across ? 0 : 1];
    if (taps.size != size || taps.count != count)
        taps = triangle_taps(size, count);
    return taps;
}

/// Scratch rows of the filter, kept for the thread's next load.
struct FilterRows {
    std::vector<std::int32_t> sums;
    std::vector<std::int16_t> down;
};

/// Fractional bits of a row filtered down: 7 keep the values within 16 bits.
constexpr int kept_bits = 7;

/// One row down: the weighted sum of the rows of the taps, into kept_bits
/// fractional bits. Rows go in pairs, each pair's products summed at once.
void filter_down(const BYTE* const* rows, const std::int32_t* weights, UINT count, std::size_t bytes,
                 std::int32_t* sums, std::int16_t* down)
{
    constexpr int shift = Taps::weight_bits - kept_bits;
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(1 << (shift - 1));
    for (; x + 8 <= bytes; x += 8) {
        __m128i low = zero, high = zero;
        for (UINT k = 0; k < count; k += 2) {
            const bool pair = k + 1 < count;
            const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k] + x)), zero);
            const __m128i b = pair
                ? _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k + 1] + x)), zero)
                : zero;
            const __m128i w = _mm_set1_epi32(static_cast<int>((pair ? static_cast<std::uint32_t>(weights[k + 1]) << 16 : 0u)
                                                              | static_cast<std::uint32_t>(weights[k])));
            low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
            high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
        }
        low = _mm_srai_epi32(_mm_add_epi32(low, half), shift);
        high = _mm_srai_epi32(_mm_add_epi32(high, half), shift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(down + x), _mm_packs_epi32(low, high));
    }
#endif
    if (x == bytes)
        return;
    for (std::size_t i = x; i < bytes; ++i)
        sums[i] = 0;
    for (UINT k = 0; k < count; ++k)
        for (std::size_t i = x; i < bytes; ++i)
            sums[i] += weights[k] * rows[k][i];
    for (std::size_t i = x; i < bytes; ++i)
        down[i] = static_cast<std::int16_t>((sums[i] + (1 << (shift - 1))) >> shift);
}

/// The rows a filter reads: count pixels of pixel_bytes each a row, pitch
/// bytes apart; red, green, blue and alpha bytes, or blue, green, red (and
/// alpha unless opaque) as the 8-bit Direct3D formats keep them.
struct Rows {
    const BYTE* first = nullptr;
    std::size_t pitch = 0;
    UINT width = 0;
    UINT height = 0;
    UINT pixel_bytes = 4;
    bool bgr = false;
    bool opaque = false;
};

Rows rows_of(const Picture& picture)
{
    return Rows { picture.rgba.data(), static_cast<std::size_t>(picture.width) * 4, picture.width, picture.height };
}

/// The 8-bit Direct3D colour formats that the filter reads as they are.
bool direct_format(D3DFORMAT format)
{
    return format == D3DFMT_R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8;
}

Rows rows_of(const BYTE* bits, D3DFORMAT format, UINT pitch, const RECT& rect)
{
    const UINT bytes = format == D3DFMT_R8G8B8 ? 3 : 4;
    return Rows { bits + static_cast<std::size_t>(rect.top) * pitch + static_cast<std::size_t>(rect.left) * bytes, pitch,
                  static_cast<UINT>(rect.right - rect.left), static_cast<UINT>(rect.bottom - rect.top), bytes, true,
                  format != D3DFMT_A8R8G8B8 };
}

/// One pixel across: the weighted sum of count pixels of a row filtered down
/// from first (step values apart; four are read, the fourth of a 3-byte pixel
/// being the next one's), as red, green, blue and alpha bytes.
void filter_across(const std::int16_t* first, std::size_t step, const std::int32_t* weights, UINT count,
                   const Rows& layout, BYTE* out)
{
    constexpr int shift = Taps::weight_bits + kept_bits;
    std::uint32_t pixel;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (UINT k = 0; k < count; k += 2, first += 2 * step) {
        const bool pair = k + 1 < count;
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
        const __m128i b = pair ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + step)) : zero;
        const __m128i w = _mm_set1_epi32(static_cast<int>((pair ? static_cast<std::uint32_t>(weights[k + 1]) << 16 : 0u)
                                                          | static_cast<std::uint32_t>(weights[k])));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
    }
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (shift - 1))), shift);
    pixel = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(sum, zero), zero)));
#else
    std::int32_t sum[4] = {};
    for (UINT k = 0; k < count; ++k, first += step)
        for (int c = 0; c < 4; ++c)
            sum[c] += weights[k] * first[c];
    pixel = 0;
    for (int c = 0; c < 4; ++c)
        pixel |= static_cast<std::uint32_t>(std::clamp<std::int32_t>((sum[c] + (1 << (shift - 1))) >> shift, 0, 255))
            << (8 * c);
#endif
    if (layout.bgr)
        pixel = (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
    if (layout.opaque)
        pixel |= 0xFF000000u;
    std::memcpy(out, &pixel, 4);
}

/// Down first, from bytes into 7 fractional bits, then across, rounding to
/// red, green, blue and alpha bytes; the sums are in integers, each column's
/// and row's weights made once per size.
/// Filters the rows to width x height pixels of 4 bytes, written to out in
/// rows pitch bytes apart.
void triangle_filtered(const Rows& source, UINT width, UINT height, BYTE* out, std::size_t pitch)
{
    const Taps& rows = cached_taps(source.height, height, false);
    const Taps& columns = cached_taps(source.width, width, true);
    const std::size_t in_row = static_cast<std::size_t>(source.width) * source.pixel_bytes;
    // One source row, 6 bytes for each of its bytes: 96 KB for a row as wide
    // as the widest surface, of 4-byte pixels; never trimmed.
    thread_local FilterRows scratch;
    scratch.sums.resize(in_row);
    // Room for the fourth value read after the last 3-byte pixel.
    scratch.down.resize(in_row + 4);
    // The thread's scratch rows are found once, not at every pixel.
    std::int32_t* const sums = scratch.sums.data();
    std::int16_t* const down = scratch.down.data();
    std::vector<const BYTE*> taps;
    for (UINT y = 0; y < height; ++y) {
        taps.clear();
        for (UINT k = 0; k < rows.length[y]; ++k)
            taps.push_back(source.first + static_cast<std::size_t>(rows.first[y] + k) * source.pitch);
        filter_down(taps.data(), rows.weights.data() + rows.offset[y], rows.length[y], in_row, sums, down);
        BYTE* row = out + static_cast<std::size_t>(y) * pitch;
        for (UINT x = 0; x < width; ++x)
            filter_across(down + static_cast<std::size_t>(columns.first[x]) * source.pixel_bytes, source.pixel_bytes,
                          columns.weights.data() + columns.offset[x], columns.length[x], source, row + x * 4);
    }
}

/// Filters the rows into an RGBA picture of width x height.
void triangle_filtered(const Rows& source, UINT width, UINT height, Picture& result)
{
    result.width = width;
    result.height = height;
    result.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    triangle_filtered(source, width, height, result.rgba.data(), static_cast<std::size_t>(width) * 4);
}

/// The rectangle of the destination that a load writes, and the filter's kind.
HRESULT load_target(IDirect3DSurface8* destination, const RECT* destination_rect, DWORD filter,
                    D3DSURFACE_DESC& description, RECT& area, DWORD& kind)
{
    if (FAILED(destination->GetDesc(&description)) || !colour_format(description.Format))
        return D3DERR_INVALIDCALL;
    const RECT whole { 0, 0, static_cast<LONG>(description.Width), static_cast<LONG>(description.Height) };
    area = destination_rect ? *destination_rect : whole;
    if (!valid_rect(area, description.Width, description.Height))
        return D3DERR_INVALIDCALL;
    if (filter == D3DX_DEFAULT)
        filter = D3DX_FILTER_TRIANGLE;
    kind = filter & 0xFFFF;
    if (kind != D3DX_FILTER_NONE && kind != D3DX_FILTER_TRIANGLE)
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

/// Writes the RGBA picture, of the area's size, into the area.
HRESULT put_picture(IDirect3DSurface8* destination, const D3DSURFACE_DESC& description, const RECT& area,
                    const Picture& picture)
{
    D3DLOCKED_RECT locked {};
    if (HRESULT result = destination->LockRect(&locked, &area, 0); FAILED(result))
        return result;
    for (UINT y = 0; y < picture.height; ++y)
        from_rgba8(description.Format, picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4,
                   static_cast<BYTE*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch, picture.width);
    return destination->UnlockRect();
}

/// The filtered picture, kept for the thread's next load: the destination
/// area, 4 bytes a pixel, trimmed to kept_picture_bytes after each load.
Picture& filtered_picture()
{
    thread_local Picture picture;
    return picture;
}

/// A triangle-filtered load straight from the rows of an 8-bit colour format
/// without a colour key: no RGBA copy of the source is made first. S_FALSE
/// when the load is not of that kind.
HRESULT write_filtered(IDirect3DSurface8* destination, const RECT* destination_rect, const Rows& source, DWORD filter)
{
    D3DSURFACE_DESC description {};
    RECT area {};
    DWORD kind = 0;
    if (HRESULT checked = load_target(destination, destination_rect, filter, description, area, kind); FAILED(checked))
        return checked;
    if (kind != D3DX_FILTER_TRIANGLE)
        return S_FALSE;
    if (source.bgr && (description.Format == D3DFMT_A8R8G8B8 || description.Format == D3DFMT_X8R8G8B8)) {
        // The source's blue, green, red order is the destination's: the
        // filter writes each row into the locked area as it is made, with no
        // picture in between and no turning of the channels there and back.
        Rows as_is = source;
        as_is.bgr = false;
        as_is.opaque = source.opaque || description.Format == D3DFMT_X8R8G8B8;
        D3DLOCKED_RECT locked {};
        if (HRESULT result = destination->LockRect(&locked, &area, 0); FAILED(result))
            return result;
        triangle_filtered(as_is, area.right - area.left, area.bottom - area.top, static_cast<BYTE*>(locked.pBits),
                          static_cast<std::size_t>(locked.Pitch));
        return destination->UnlockRect();
    }
    Picture& filtered = filtered_picture();
    triangle_filtered(source, area.right - area.left, area.bottom - area.top, filtered);
    const HRESULT result = put_picture(destination, description, area, filtered);
    trim(filtered);
    return result;
}

HRESULT write_picture(IDirect3DSurface8* destination, const RECT* destination_rect, const Picture& source,
                      DWORD filter)
{
    D3DSURFACE_DESC description {};
    RECT area {};
    DWORD kind = 0;
    if (HRESULT checked = load_target(destination, destination_rect, filter, description, area, kind); FAILED(checked))
        return checked;
    const UINT width = area.right - area.left, height = area.bottom - area.top;
    Picture& filtered = filtered_picture();
    Picture made;
    const Picture* picture = &source;
    if (kind != D3DX_FILTER_NONE) {
        triangle_filtered(rows_of(source), width, height, filtered);
        picture = &filtered;
    } else if (source.width != width || source.height != height) {
        made = unfiltered(source, width, height);
        picture = &made;
    }
    const HRESULT result = put_picture(destination, description, area, *picture);
    trim(filtered);
    return result;
}

/// A load of the source rectangle, without a colour key, into an area of its
/// own size: every filter leaves the pixels as they are, so each row is
/// converted straight into the locked destination. S_FALSE when the load is
/// not of that kind.
HRESULT write_unscaled(IDirect3DSurface8* destination, const RECT* destination_rect, const BYTE* source,
                       D3DFORMAT source_format, UINT source_pitch, const RECT& source_rect, DWORD filter)
{
    D3DSURFACE_DESC description {};
    RECT area {};
    DWORD kind = 0;
    if (HRESULT checked = load_target(destination, destination_rect, filter, description, area, kind); FAILED(checked))
        return checked;
    const UINT width = area.right - area.left, height = area.bottom - area.top;
    if (width != static_cast<UINT>(source_rect.right - source_rect.left) ||
        height != static_cast<UINT>(source_rect.bottom - source_rect.top))
        return S_FALSE;
    // One destination row as RGBA, 16 KB for the widest surface; never trimmed.
    thread_local std::vector<BYTE> rgba;
    rgba.resize(static_cast<std::size_t>(width) * 4);
    D3DLOCKED_RECT locked {};
    if (HRESULT result = destination->LockRect(&locked, &area, 0); FAILED(result))
        return result;
    const UINT bytes = format_info(source_format)->bytes;
    for (UINT y = 0; y < height; ++y)
        convert_row(source_format,
                    source + static_cast<std::size_t>(source_rect.top + y) * source_pitch +
                        static_cast<std::size_t>(source_rect.left) * bytes,
                    description.Format, static_cast<BYTE*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                    width, rgba.data());
    return destination->UnlockRect();
}

/// A rectangle of one surface into one of the same format and size on the
/// same device, without a colour key: every filter leaves the pixels as they
/// are, so they are copied without conversion, and the source is only read
/// (a lock of it would send its pixels to GL again when given back). S_FALSE
/// when the copy is not of that kind.
HRESULT copy_as_is(IDirect3DSurface8* destination, const RECT* destination_rect, IDirect3DSurface8* source,
                   const RECT& area, DWORD filter, D3DCOLOR color_key)
{
    auto* from = dynamic_cast<Surface*>(source);
    auto* to = dynamic_cast<Surface*>(destination);
    if (!from || !to || from == to || &from->device() != &to->device() || color_key != 0 || !from->lockable() ||
        !to->lockable())
        return S_FALSE;
    const D3DSURFACE_DESC& d = to->description();
    if (d.Format != from->description().Format)
        return S_FALSE;
    const DWORD kind = (filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : filter) & 0xFFFF;
    if (kind != D3DX_FILTER_NONE && kind != D3DX_FILTER_TRIANGLE)
        return S_FALSE;
    const RECT target = destination_rect ? *destination_rect
                                         : RECT { 0, 0, static_cast<LONG>(d.Width), static_cast<LONG>(d.Height) };
    if (!valid_rect(target, d.Width, d.Height) || target.right - target.left != area.right - area.left ||
        target.bottom - target.top != area.bottom - area.top)
        return S_FALSE;
    const POINT at { target.left, target.top };
    return from->device().CopyRects(source, &area, 1, destination, &at);
}

template <class Body>
HRESULT guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

UINT power_of_two(UINT value)
{
    UINT result = 1;
    while (result < value)
        result *= 2;
    return result;
}

}

}

using namespace d3d8;

extern "C" HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface8* destination, const PALETTEENTRY*,
                                             const RECT* destination_rect, const void* source,
                                             D3DFORMAT source_format, UINT source_pitch, const PALETTEENTRY*,
                                             const RECT* source_rect, DWORD filter, D3DCOLOR color_key)
{
    return guarded([&] {
        if (!destination || !source || !source_rect || !colour_format(source_format) || source_rect->left < 0 ||
            source_rect->top < 0 || source_rect->left >= source_rect->right ||
            source_rect->top >= source_rect->bottom ||
            source_pitch < static_cast<UINT>(source_rect->right) * format_info(source_format)->bytes)
            return D3DERR_INVALIDCALL;
        if (color_key == 0)
            if (HRESULT loaded = write_unscaled(destination, destination_rect, static_cast<const BYTE*>(source),
                                                source_format, source_pitch, *source_rect, filter);
                loaded != S_FALSE)
                return loaded;
        if (color_key == 0 && direct_format(source_format))
            if (HRESULT loaded = write_filtered(destination, destination_rect,
                                                rows_of(static_cast<const BYTE*>(source), source_format, source_pitch,
                                                        *source_rect),
                                                filter);
                loaded != S_FALSE)
                return loaded;
        Picture& picture = scratch_picture();
        read_picture(static_cast<const BYTE*>(source), source_format, source_pitch, *source_rect, color_key, picture);
        const HRESULT result = write_picture(destination, destination_rect, picture, filter);
        trim(picture);
        return result;
    });
}

extern "C" HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface8* destination, const PALETTEENTRY*,
                                              const RECT* destination_rect, IDirect3DSurface8* source,
                                              const PALETTEENTRY*, const RECT* source_rect, DWORD filter,
                                              D3DCOLOR color_key)
{
    return guarded([&] {
        D3DSURFACE_DESC description {};
        if (!destination || !source || FAILED(source->GetDesc(&description)) || !colour_format(description.Format))
            return D3DERR_INVALIDCALL;
        const RECT whole { 0, 0, static_cast<LONG>(description.Width), static_cast<LONG>(description.Height) };
        const RECT area = source_rect ? *source_rect : whole;
        if (!valid_rect(area, description.Width, description.Height))
            return D3DERR_INVALIDCALL;
        if (HRESULT copied = copy_as_is(destination, destination_rect, source, area, filter, color_key);
            copied != S_FALSE)
            return copied;
        // The source is read completely before the destination is locked, so
        // both may be the same surface.
        D3DLOCKED_RECT locked {};
        if (HRESULT result = source->LockRect(&locked, &area, D3DLOCK_READONLY); FAILED(result))
            return result;
        const RECT local { 0, 0, area.right - area.left, area.bottom - area.top };
        Picture& picture = scratch_picture();
        read_picture(static_cast<const BYTE*>(locked.pBits), description.Format, static_cast<UINT>(locked.Pitch), local,
                     color_key, picture);
        source->UnlockRect();
        const HRESULT result = write_picture(destination, destination_rect, picture, filter);
        trim(picture);
        return result;
    });
}

extern "C" HRESULT D3DXCreateTexture(IDirect3DDevice8* device, UINT width, UINT height, UINT levels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture)
{
    return guarded([&] {
        if (!texture)
            return D3DERR_INVALIDCALL;
        *texture = nullptr;
        D3DCAPS8 caps {};
        IDirect3D8* direct3d = nullptr;
        if (!device || FAILED(device->GetDeviceCaps(&caps)) || FAILED(device->GetDirect3D(&direct3d)))
            return D3DERR_INVALIDCALL;
        D3DDISPLAYMODE mode {};
        device->GetDisplayMode(&mode);
        if (width == 0 || width == D3DX_DEFAULT)
            width = 256;
        if (height == 0 || height == D3DX_DEFAULT)
            height = 256;
        if (caps.TextureCaps & D3DPTEXTURECAPS_POW2) {
            width = power_of_two(width);
            height = power_of_two(height);
        }
        if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY)
            width = height = std::max(width, height);
        width = std::min(width, static_cast<UINT>(caps.MaxTextureWidth));
        height = std::min(height, static_cast<UINT>(caps.MaxTextureHeight));
        if (levels == D3DX_DEFAULT)
            levels = 0;
        if (format == static_cast<D3DFORMAT>(D3DX_DEFAULT))
            format = D3DFMT_UNKNOWN;
        if (format == D3DFMT_UNKNOWN ||
            FAILED(direct3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, caps.DeviceType, mode.Format, usage,
                                               D3DRTYPE_TEXTURE, format))) {
            const FormatInfo* info = format_info(format);
            format = !info || info->alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        }
        direct3d->Release();
        return device->CreateTexture(width, height, levels, usage, format, pool, texture);
    });
}
