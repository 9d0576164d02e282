/*
 * Moves pixels between memory and Direct3D 8 textures, and creates those textures. The manager
 * allocates sides that are powers of two, while each texture remembers the part really used; loads
 * and reads default to that part. The loading methods write level 0 through D3DX, or directly for
 * bottom-up pictures, then record the new used size and call mark_stage_changed. Reading back goes
 * through a separate image surface and the driver's copy_pixels. format_of and pixel_type_of
 * translate between the engine's pixel types and the Direct3D formats on all these paths.
 */
#include "src/zel/3d/driver/direct3d/d3d8_texture.h"

#include "platform/d3d8/d3dx8tex.h"
#include "src/rtl/rect.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/pixel_type.h"
#include "src/zel/render_mng.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zel::d3d8 {

namespace {

// Sets the pointer to null after releasing, so a second call on the same pointer does nothing.
template <class Interface>
void release(Interface*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

RECT to_rect(const kav::Rect& rect)
{
    return RECT { static_cast<LONG>(rect.left), static_cast<LONG>(rect.top), static_cast<LONG>(rect.right),
        static_cast<LONG>(rect.bottom) };
}

/// No filtering when the rectangles have the same size, else the triangle filter.
DWORD filter_for(const RECT& source, const RECT& destination)
{
    const bool same = source.right - source.left == destination.right - destination.left
        && source.bottom - source.top == destination.bottom - destination.top;
    return same ? D3DX_FILTER_NONE : D3DX_FILTER_TRIANGLE;
}

// The smallest power of two not below size: 100 gives 128, 128 stays 128, and anything below 2
// gives 1.
long power_of_two(long size)
{
    long side = 1;
    while (side < size)
        side *= 2;
    return side;
}

#if defined(__SSE2__)
/// Pixels of blue, green and red bytes to blue, green, red and 255, four a
/// step by a byte shuffle. A step loads 16 bytes, 4 of them the next step's:
/// the last steps of the row are left to the caller. Returns the pixels done.
__attribute__((target("ssse3"))) long widen_rgb_ssse3(const std::uint8_t* s, std::uint8_t* d, long count)
{
    // Each group of three source bytes goes to the low three bytes of a pixel. An index of -1
    // makes the shuffle write 0, which the OR with alpha turns into 255.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    long i = 0;
    // Aligned rows are stored past this core's cache: the device's GL thread
    // reads them on another core, which read the same lines a picture ago,
    // and a cached store would first have to take each line back from it
    // (five times the cost of the widening itself). The caller fences.
    if ((reinterpret_cast<std::uintptr_t>(d) & 15) == 0) {
        // A load of 16 bytes reaches into the sixth pixel, so six must remain although four are
        // written. For 10 pixels the steps at 0 and 4 run and 8 is returned, leaving 2 to the
        // caller.
        for (; i + 6 <= count; i += 4, s += 12, d += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            // This store needs an address aligned to 16 bytes; d moves by 16 a step, so the one
            // test before the loop is enough.
            _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_shuffle_epi8(bytes, spread), alpha));
        }
        return i;
    }
    for (; i + 6 <= count; i += 4, s += 12, d += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_shuffle_epi8(bytes, spread), alpha));
    }
    return i;
}
#endif

/// One row of count pixels of a 24- or 32-bit type into a 32-bit surface
/// format: blue, green and red stay in their order, alpha is 255 unless both
/// sides carry it. False for other types and formats.
bool write_row(long pixel_type, const std::uint8_t* s, D3DFORMAT format, std::uint8_t* d, long count)
{
    // Format and type are checked before any pixel is touched, so a call with a count of 0 only
    // asks whether the combination is supported; write_rows relies on that.
    if (format != D3DFMT_X8R8G8B8 && format != D3DFMT_A8R8G8B8)
        return false;
    constexpr std::uint32_t opaque = 0xFF000000u;
    if (pixel_type == pixel_r8g8b8) {
        long i = 0;
#if defined(__SSE2__)
        // The processor is asked once, on the first row of this type, and the answer is kept for
        // later rows.
        static const bool shuffles = __builtin_cpu_supports("ssse3");
        if (shuffles) {
            i = widen_rgb_ssse3(s, d, count);
            // The helper moved its own copies of the pointers, so they are advanced here by the
            // pixels it reports: 3 bytes each in the source, 4 in the destination.
            s += i * 3;
            d += i * 4;
        }
#endif
        // Four pixels from three words.
        for (; i + 4 <= count; i += 4, s += 12, d += 16) {
            std::uint32_t a, b, c;
            std::memcpy(&a, s, 4);
            std::memcpy(&b, s + 4, 4);
            std::memcpy(&c, s + 8, 4);
            // In little-endian order the three words hold b0 g0 r0 b1, g1 r1 b2 g2 and r2 b3 g3
            // r3. The shifts bring each pixel's three bytes to the bottom of its word, and the OR
            // with opaque overwrites the neighbour's byte left on top, such as b1 in the first
            // word.
            const std::uint32_t pixels[4] = { a | opaque, (a >> 24) | (b << 8) | opaque, (b >> 16) | (c << 16) | opaque,
                (c >> 8) | opaque };
            std::memcpy(d, pixels, 16);
        }
        // The pixels left over, at most three after the loop above.
        for (; i < count; ++i, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
        return true;
    }
    if (pixel_type != pixel_x8r8g8b8 && pixel_type != pixel_a8r8g8b8)
        return false;
    // The alpha bytes are kept only when both sides carry them, and then the whole row can be
    // copied at once.
    if (pixel_type == pixel_a8r8g8b8 && format == D3DFMT_A8R8G8B8) {
        std::memcpy(d, s, static_cast<size_t>(count) * 4);
        return true;
    }
    // In the remaining combinations the top byte of at least one side has no meaning, so it is set
    // to 255. memcpy is used because the rows need not be aligned to 4 bytes.
    for (long i = 0; i < count; ++i, s += 4, d += 4) {
        std::uint32_t v;
        std::memcpy(&v, s, 4);
        v |= opaque;
        std::memcpy(d, &v, 4);
    }
    return true;
}

/// Rows that run upwards in memory (a negative line size: a bottom-up
/// picture given from its last row) written straight into the surface's
/// area of their own size, in one pass. S_FALSE when the pixel type or the
/// surface's format is not one written so.
HRESULT write_rows(IDirect3DSurface8* surface, const RECT& area, const std::uint8_t* pixels, long pixel_type,
    long line_size)
{
    // S_FALSE is a success code, so FAILED does not catch it; the caller has to compare with it to
    // know that nothing was written and another way is needed.
    D3DSURFACE_DESC description {};
    if (FAILED(surface->GetDesc(&description)))
        return S_FALSE;
    const long width = area.right - area.left, height = area.bottom - area.top;
    std::uint8_t probe[4] {};
    const long bytes = pixel_type == pixel_r8g8b8 ? 3 : 4;
    // Asks write_row about the combination with a count of 0. Lines shorter than a row of pixels
    // are refused too: 100 pixels of 3 bytes need at least 300 bytes a line.
    if (!write_row(pixel_type, probe, description.Format, probe, 0) || -line_size < width * bytes)
        return S_FALSE;
    // Every byte of the area is written: the lock need not clear it first.
    D3DLOCKED_RECT locked {};
    if (HRESULT result = surface->LockRect(&locked, &area, D3DLOCK_DISCARD); FAILED(result))
        return result;
    // line_size is negative, so row r is read from before pixels: with -300, row 1 starts 300
    // bytes earlier. The surface's own rows run downwards by its pitch.
    for (long r = 0; r < height; ++r)
        write_row(pixel_type, pixels + static_cast<std::ptrdiff_t>(r) * line_size, description.Format,
            static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(r) * locked.Pitch, width);
#if defined(__SSE2__)
    // The rows stored past the cache are in memory before the upload is posted.
    _mm_sfence();
#endif
    return surface->UnlockRect();
}

}

// Types not listed give D3DFMT_UNKNOWN.
D3DFORMAT format_of(long pixel_type)
{
    switch (pixel_type) {
    case pixel_p8:
        return D3DFMT_P8;
    case pixel_x1r5g5b5:
        return D3DFMT_X1R5G5B5;
    case pixel_r5g6b5:
        return D3DFMT_R5G6B5;
    case pixel_a1r5g5b5:
        return D3DFMT_A1R5G5B5;
    case pixel_r8g8b8:
        return D3DFMT_R8G8B8;
    case pixel_x8r8g8b8:
        return D3DFMT_X8R8G8B8;
    case pixel_a8r8g8b8:
        return D3DFMT_A8R8G8B8;
    case pixel_a8:
        return D3DFMT_A8;
    case pixel_a4r4g4b4:
        return D3DFMT_A4R4G4B4;
    case pixel_a8r3g3b2:
        return D3DFMT_A8R3G3B2;
    case pixel_a8p8:
        return D3DFMT_A8P8;
    case pixel_a8l8:
        return D3DFMT_A8L8;
    case pixel_a4l4:
        return D3DFMT_A4L4;
    default:
        return D3DFMT_UNKNOWN;
    }
}

// Not an exact inverse of format_of: D3DFMT_X8R8G8B8 comes back as the 24-bit type, and D3DFMT_P8
// and D3DFMT_R8G8B8 give 0. read_image relies on the first case when it picks the format of its
// image surface.
long pixel_type_of(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
        return pixel_a8r8g8b8;
    case D3DFMT_X8R8G8B8:
        return pixel_r8g8b8;
    case D3DFMT_R5G6B5:
        return pixel_r5g6b5;
    case D3DFMT_X1R5G5B5:
        return pixel_x1r5g5b5;
    case D3DFMT_A1R5G5B5:
        return pixel_a1r5g5b5;
    case D3DFMT_A4R4G4B4:
        return pixel_a4r4g4b4;
    case D3DFMT_A8:
        return pixel_a8;
    case D3DFMT_A8R3G3B2:
        return pixel_a8r3g3b2;
    case D3DFMT_A8P8:
        return pixel_a8p8;
    case D3DFMT_A8L8:
        return pixel_a8l8;
    case D3DFMT_A4L4:
        return pixel_a4l4;
    default:
        return 0;
    }
}

// Takes over the caller's reference to the texture; no reference is added, and the destructor
// releases it. A null texture is allowed and leaves the allocated size unset.
D3D8Texture::D3D8Texture(IDirect3DTexture8* texture, long usage, eTextureType kind, long used_width,
    long used_height)
    : m_texture(texture)
{
    void* base = nullptr;
    // QueryInterface adds a reference of its own, which is why the destructor releases m_base as
    // well as m_texture.
    if (m_texture && SUCCEEDED(m_texture->QueryInterface(IID_IDirect3DBaseTexture8, &base)))
        m_base = static_cast<IDirect3DBaseTexture8*>(base);
    m_usage = usage;
    m_type = kind;
    // The real size is the part in use, while m_width and m_height below are the allocated size: a
    // picture 100 wide may sit in a texture 128 wide.
    m_real_width = used_width;
    m_real_height = used_height;
    D3DSURFACE_DESC description {};
    if (m_texture && SUCCEEDED(m_texture->GetLevelDesc(0, &description))) {
        m_width = static_cast<long>(description.Width);
        m_height = static_cast<long>(description.Height);
    }
}

D3D8Texture::~D3D8Texture()
{
    // Takes back the hold made by native_handle, which was made at most once.
    if (m_handed_out)
        hold_stage_live(false);
    release(m_kind3);
    release(m_kind2);
    release(m_base);
    release(m_texture);
}

// The surface returned carries a reference that the caller must release on every path. Null when
// there is no texture or the level cannot be had.
IDirect3DSurface8* D3D8Texture::level0() const
{
    IDirect3DSurface8* surface = nullptr;
    if (!m_texture || FAILED(m_texture->GetSurfaceLevel(0, &surface)))
        return nullptr;
    return surface;
}

// Copies the source part of the image into the destination part of level 0, converting the format
// and scaling when the sizes differ.
bool D3D8Texture::load_image(std::shared_ptr<BitmapImage> image, const kav::Rect* source,
    const kav::Rect* destination)
{
    IDirect3DSurface8* surface = level0();
    if (!surface)
        return false;
    if (!image || !image->pixmap(0)) {
        release(surface);
        return false;
    }
    const RECT from = source ? to_rect(*source) : RECT { 0, 0, static_cast<LONG>(image->width()),
        static_cast<LONG>(image->height()) };
    // Without a destination the image fills the present used size, so an image of another size is
    // scaled to it instead of changing it.
    const RECT to = destination ? to_rect(*destination) : RECT { 0, 0, static_cast<LONG>(m_real_width),
        static_cast<LONG>(m_real_height) };
    const HRESULT result = D3DXLoadSurfaceFromMemory(surface, nullptr, &to, image->pixmap(0),
        format_of(image->type()), static_cast<UINT>(image->line_size()), nullptr, &from, filter_for(from, to), 0);
    release(surface);
    // The used size becomes the right and bottom edges of the destination, not its width and
    // height: an area from 10 to 60 gives 60.
    m_real_width = to.right;
    m_real_height = to.bottom;
    mark_stage_changed();
    return SUCCEEDED(result);
}

// Copies from another Direct3D texture, scaling when the sizes differ; a source of another class,
// or one without a texture, gives false.
bool D3D8Texture::copy_from(std::shared_ptr<Texture> source, const kav::Rect* source_rect,
    const kav::Rect* destination)
{
    auto* other = dynamic_cast<D3D8Texture*>(source.get());
    if (!other || !other->m_texture)
        return false;
    IDirect3DSurface8* surface = level0();
    if (!surface)
        return false;
    IDirect3DSurface8* from_surface = other->level0();
    if (!from_surface) {
        release(surface);
        return false;
    }
    const RECT from = source_rect ? to_rect(*source_rect) : RECT { 0, 0, static_cast<LONG>(other->real_width()),
        static_cast<LONG>(other->real_height()) };
    const RECT to = destination ? to_rect(*destination) : RECT { 0, 0, static_cast<LONG>(m_real_width),
        static_cast<LONG>(m_real_height) };
    HRESULT result;
    {
        // The copy and the change of the used size happen under one lock, which read_image takes
        // as well.
        kav::lock_it guard(mutex);
        result = D3DXLoadSurfaceFromSurface(surface, nullptr, &to, from_surface, nullptr, &from,
            filter_for(from, to), 0);
        m_real_width = to.right;
        m_real_height = to.bottom;
    }
    release(from_surface);
    release(surface);
    mark_stage_changed();
    return SUCCEEDED(result);
}

bool D3D8Texture::load_pixels(const void* pixels, long pixel_type, long width, long height, long line_size, long x,
    long y, long w, long h)
{
    IDirect3DSurface8* surface = level0();
    if (!surface)
        return false;
    // -1 stands for the picture's own width or height, which means no scaling.
    if (w == -1)
        w = width;
    if (h == -1)
        h = height;
    const RECT from { 0, 0, static_cast<LONG>(width), static_cast<LONG>(height) };
    const RECT to { static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + w), static_cast<LONG>(y + h) };
    // A negative pitch walks the rows upwards from pixels (a bottom-up
    // picture given from its last row). A picture of the area's size in a
    // 24- or 32-bit type goes straight into the surface (a video loads one
    // every frame); otherwise the surface loader, which takes rows downwards
    // only, gets them laid out top down first, in memory kept for the
    // thread's next load.
    if (pixels && line_size < 0 && w == width && h == height) {
        // S_FALSE leads on to the loader below. Any other result is final: a real failure returns
        // here with the used size unchanged.
        if (const HRESULT written = write_rows(surface, to, static_cast<const std::uint8_t*>(pixels), pixel_type, line_size);
            written != S_FALSE) {
            release(surface);
            mark_stage_changed();
            if (FAILED(written))
                return false;
            m_real_width = x + w;
            m_real_height = y + h;
            return true;
        }
    }
    // One buffer for each thread, so loads on different threads need no lock for it. It keeps its
    // memory between calls.
    thread_local std::vector<std::uint8_t> upright;
    if (pixels && line_size < 0 && height > 0) {
        // Whole lines are copied, padding included, so the line size stays valid once its sign is
        // turned.
        const size_t row = static_cast<size_t>(-line_size);
        upright.resize(row * static_cast<size_t>(height));
        // With a line size of -300, row 1 is read 300 bytes before pixels and stored at offset
        // 300, so the rows now run downwards.
        for (long r = 0; r < height; ++r)
            std::memcpy(upright.data() + row * static_cast<size_t>(r),
                static_cast<const std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(r) * line_size, row);
        pixels = upright.data();
        line_size = -line_size;
    }
    // Null pixels become an error code here, so the surface is still released below and the method
    // returns false.
    const HRESULT result = pixels
        ? D3DXLoadSurfaceFromMemory(surface, nullptr, &to, pixels, format_of(pixel_type),
              static_cast<UINT>(line_size), nullptr, &from, filter_for(from, to), 0)
        : D3DERR_INVALIDCALL;
    // Up to 16 MiB is kept for the next load, which is exactly a picture of 2048 by 2048 at 4
    // bytes a pixel. A larger buffer is swapped with an empty one, since clear() would keep its
    // capacity.
    constexpr size_t upright_kept = 16u << 20;
    if (upright.capacity() > upright_kept)
        std::vector<std::uint8_t>().swap(upright);
    release(surface);
    m_real_width = x + w;
    m_real_height = y + h;
    mark_stage_changed();
    return SUCCEEDED(result);
}

// Copies an area of level 0 into a new image, or returns null when the area is empty or a surface
// cannot be had. A width or height below 1 means up to the edge of the used part: with a used
// width of 100 and x = 30, w becomes 70.
std::shared_ptr<BitmapImage> D3D8Texture::read_image(long x, long y, long w, long h)
{
    if (w < 1)
        w = m_real_width - x;
    if (h < 1)
        h = m_real_height - y;
    if (w < 1 || h < 1)
        return nullptr;
    IDirect3DSurface8* surface = level0();
    if (!surface)
        return nullptr;
    D3DSURFACE_DESC description {};
    IDirect3DDevice8* device = nullptr;
    if (FAILED(surface->GetDesc(&description)) || FAILED(surface->GetDevice(&device)) || !device) {
        release(surface);
        return nullptr;
    }
    // An X8R8G8B8 surface is read as 24 bits, because pixel_type() reports it as pixel_r8g8b8 and
    // the image is created with that type.
    const D3DFORMAT image_format = description.Format == D3DFMT_X8R8G8B8 ? D3DFMT_R8G8B8 : description.Format;
    IDirect3DSurface8* image_surface = nullptr;
    device->CreateImageSurface(static_cast<UINT>(w), static_cast<UINT>(h), image_format, &image_surface);
    // GetDevice added a reference; it is needed only to create the image surface.
    release(device);
    if (!image_surface) {
        release(surface);
        return nullptr;
    }
    std::shared_ptr<BitmapImage> image;
    {
        kav::lock_it guard(mutex);
        const RECT from { static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + w),
            static_cast<LONG>(y + h) };
        // Without a destination rectangle the whole image surface is filled. It has exactly the
        // size of the area, so no filter is needed.
        D3DXLoadSurfaceFromSurface(image_surface, nullptr, nullptr, surface, nullptr, &from, D3DX_FILTER_NONE, 0);
        D3DLOCKED_RECT locked {};
        if (SUCCEEDED(image_surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            image = std::shared_ptr<BitmapImage>(new BitmapImage);
            const long own_type = pixel_type();
            if (image->create(w, h, own_type)) {
                std::shared_ptr<EnvIndepDriver> pixels = zelContext::instance().env_indep;
                // A driver without a device is enough here, because copy_pixels does not use the
                // device.
                if (!pixels)
                    pixels = std::shared_ptr<EnvIndepDriver>(new D3D8EnvIndepDriver(nullptr));
                // Both types describe the same layout, but the lines may differ in length;
                // copy_pixels steps through each side by its own line size.
                const long source_type = description.Format == D3DFMT_X8R8G8B8 ? pixel_r8g8b8 : own_type;
                pixels->copy_pixels(own_type, image->pixmap(0), image->line_size(), source_type, locked.pBits,
                    locked.Pitch, w, h);
            }
            image_surface->UnlockRect();
        }
    }
    release(image_surface);
    release(surface);
    return image;
}

// Puts the first byte of each texel, its blue, into its alpha: a grey of 200 gets an alpha of 200.
// The whole allocated level is changed, not just the used part, and formats other than A8R8G8B8
// are left alone.
void D3D8Texture::color_to_alpha()
{
    D3DSURFACE_DESC description {};
    if (!m_texture || FAILED(m_texture->GetLevelDesc(0, &description)) || description.Format != D3DFMT_A8R8G8B8)
        return;
    D3DLOCKED_RECT locked {};
    if (FAILED(m_texture->LockRect(0, &locked, nullptr, 0)))
        return;
    for (UINT row = 0; row < description.Height; ++row) {
        // Rows are found by the pitch, which may be larger than the width times 4.
        BYTE* texel = static_cast<BYTE*>(locked.pBits) + static_cast<std::ptrdiff_t>(row) * locked.Pitch;
        for (UINT column = 0; column < description.Width; ++column, texel += 4)
            texel[3] = texel[0];
    }
    m_texture->UnlockRect(0);
    mark_stage_changed();
}

long D3D8Texture::pixel_type()
{
    D3DSURFACE_DESC description {};
    if (!m_texture || FAILED(m_texture->GetLevelDesc(0, &description)))
        return 0;
    return pixel_type_of(description.Format);
}

void* D3D8Texture::native_handle()
{
    // Whoever holds it may draw into it at any time: every frame is drawn
    // while the texture lives.
    if (!m_handed_out.exchange(true))
        hold_stage_live(true);
    // No reference is added for the caller: the pointer is borrowed and ends with this texture
    // unless the caller adds its own.
    return m_base;
}

// The alpha of one texel as 0 to 255. It is 0 when there is no texture to ask, and 255 when the
// lock fails or the format is not one of those listed below.
long D3D8Texture::get_alpha(long x, long y)
{
    D3DSURFACE_DESC description {};
    if (!m_texture || FAILED(m_texture->GetLevelDesc(0, &description)))
        return 0;
    // Locks just the one texel, so pBits points straight at it and no offset is needed.
    const RECT texel_rect { static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + 1),
        static_cast<LONG>(y + 1) };
    D3DLOCKED_RECT locked {};
    if (FAILED(m_texture->LockRect(0, &locked, &texel_rect, D3DLOCK_READONLY)))
        return 255;
    const BYTE* texel = static_cast<const BYTE*>(locked.pBits);
    long alpha = 255;
    switch (description.Format) {
    case D3DFMT_A8R8G8B8:
        alpha = texel[3];
        break;
    case D3DFMT_A1R5G5B5:
        // The single alpha bit is the top bit of the 16-bit texel, which lies in its second byte
        // in memory.
        alpha = (texel[1] & 0x80) ? 255 : 0;
        break;
    case D3DFMT_A8:
        alpha = texel[0];
        break;
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8P8:
    case D3DFMT_A8L8:
        // In these three formats the alpha is the high byte of a 16-bit texel.
        alpha = texel[1];
        break;
    default:
        break;
    }
    m_texture->UnlockRect(0);
    return alpha;
}

D3D8TextureManager::D3D8TextureManager(IDirect3DDevice8* device)
    : m_device(device)
{
    // The manager holds a reference of its own, so the device stays alive until the destructor
    // releases it.
    if (m_device)
        m_device->AddRef();
}

D3D8TextureManager::~D3D8TextureManager()
{
    release(m_device);
}

// Creates a texture of the image's size and loads the image into it at that size. Null without an
// image or when no texture can be made.
std::shared_ptr<Texture> D3D8TextureManager::create_from_image(const std::wstring& name,
    std::shared_ptr<BitmapImage> image, long levels, float quality)
{
    if (!image)
        return nullptr;
    std::shared_ptr<Texture> texture =
        create(name, image->width(), image->height(), image->type(), texture_2d, 0, levels, quality, 1);
    // A device may refuse 24-bit textures; the same picture is then tried with 32 bits, and
    // load_image converts the pixels.
    if (!texture && static_cast<long>(image->type()) == pixel_r8g8b8)
        texture = create(name, image->width(), image->height(), pixel_x8r8g8b8, texture_2d, 0, levels, quality, 1);
    if (!texture)
        return nullptr;
    // The same rectangle serves as source and destination, so the picture is not scaled.
    const kav::Rect whole(0, 0, image->width(), image->height());
    texture->load_image(image, &whole, &whole);
    return texture;
}

// Makes a texture with a single level. Null for a size below 1, without a device, for other kinds
// than the two plain ones, or when the device refuses.
std::shared_ptr<Texture> D3D8TextureManager::create(const std::wstring&, long width, long height, long pixel_type,
    eTextureType kind, long usage, long, float, long)
{
    if (width < 1 || height < 1 || !m_device)
        return nullptr;
    // The sides are rounded up: 100 by 60 is allocated as 128 by 64, while the texture records 100
    // by 60 as its used size.
    const long allocated_width = power_of_two(width);
    const long allocated_height = power_of_two(height);
    DWORD d3d_usage = 0;
    D3DPOOL pool = D3DPOOL_MANAGED;
    // A usage of 1 asks for a render target, which Direct3D 8 allows in the default pool but not
    // in the managed one. Other textures stay managed, so the runtime can restore them after a
    // device loss.
    if (usage == 1) {
        IDirect3DSurface8* back_buffer = nullptr;
        if (FAILED(m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back_buffer)) || !back_buffer)
            return nullptr;
        D3DSURFACE_DESC description {};
        const HRESULT described = back_buffer->GetDesc(&description);
        release(back_buffer);
        if (FAILED(described))
            return nullptr;
        d3d_usage = D3DUSAGE_RENDERTARGET;
        pool = D3DPOOL_DEFAULT;
    }
    if (kind != texture_2d_plain && kind != texture_2d)
        return nullptr;
    IDirect3DTexture8* made = nullptr;
    m_device->CreateTexture(static_cast<UINT>(allocated_width), static_cast<UINT>(allocated_height), 1, d3d_usage,
        format_of(pixel_type), pool, &made);
    // The pointer is tested instead of the result code: it stays null when the creation fails.
    if (!made)
        return nullptr;
    std::shared_ptr<Texture> texture(new D3D8Texture(made, usage, kind, width, height));
    texture->set_real_width(static_cast<unsigned long>(width));
    texture->set_real_height(static_cast<unsigned long>(height));
    return texture;
}

// Keeps the address of the device pointer rather than the device, so a device set or replaced
// later is seen. That pointer must outlive this driver; null means no device at all.
D3D8EnvIndepDriver::D3D8EnvIndepDriver(IDirect3DDevice8* const* device)
    : m_device(device)
{
}

// Finds the first format with alpha that the display adapter supports for textures, or 0 when
// there is none.
long D3D8EnvIndepDriver::alpha_texture_type()
{
    IDirect3D8* direct3d = nullptr;
    if (m_device && *m_device)
        (*m_device)->GetDirect3D(&direct3d);
    // Without a device a Direct3D object is made for the question. Either way exactly one
    // reference is held, and it is released at the end.
    if (!direct3d)
        direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!direct3d)
        return 0;
    D3DDISPLAYMODE display {};
    direct3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &display);
    // The order is the preference: 8 bits a texel first, then the 16-bit formats, and 32 bits
    // last.
    static constexpr std::pair<D3DFORMAT, long> candidates[] = {
        { D3DFMT_A8, pixel_a8 },
        { D3DFMT_A8L8, pixel_a8l8 },
        { D3DFMT_A8P8, pixel_a8p8 },
        { D3DFMT_A8R3G3B2, pixel_a8r3g3b2 },
        { D3DFMT_A8R8G8B8, pixel_a8r8g8b8 },
    };
    long result = 0;
    for (const auto& [format, type] : candidates) {
        if (SUCCEEDED(direct3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, display.Format, 0,
                D3DRTYPE_TEXTURE, format))) {
            result = type;
            break;
        }
    }
    direct3d->Release();
    return result;
}

void D3D8EnvIndepDriver::copy_pixels(long destination_type, void* destination, long destination_line,
    long source_type, const void* source, long source_line, long width, long height)
{
    // The key is the source format, then the destination format. A pair without a converter gives
    // an empty one and goes on to the plain copy.
    const row_converter& converter = m_converters[{ format_of(source_type), format_of(destination_type) }];
    if (converter) {
        converter(destination, destination_line, source, source_line, width, height);
        return;
    }
    // The plain copy changes no pixel, so copying a buffer onto itself has nothing to do; a null
    // side is ignored too.
    if (destination == source || !destination || !source)
        return;
    // The shorter line bounds the copy, so neither side is overrun: with 300 bytes in the source
    // and 304 in the destination, 300 are copied and the last 4 stay as they were. A line size of
    // 0 or below copies nothing.
    const long row_bytes = std::min(source_line, destination_line);
    if (row_bytes <= 0)
        return;
    for (long row = 0; row < height; ++row)
        std::memcpy(static_cast<BYTE*>(destination) + row * destination_line,
            static_cast<const BYTE*>(source) + row * source_line, static_cast<std::size_t>(row_bytes));
}

}
