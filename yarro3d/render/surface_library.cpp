/*
 * Keeps Direct3D 8 surfaces in a growing vector whose index is the id callers hold, and moves
 * pixels between surfaces, GDI bitmaps, raw buffers and picture files. The make_ helpers create a
 * surface and add records it; releasing empties the record but keeps its slot, so ids stay stable.
 * Format conversion runs through convert_pixels on locked memory and obeys the write mask that
 * set_mask stores. bind has to come before creation, because the device, format checks and bit
 * depths come from the renderer and window. Around a device reset, release_surfaces goes first and
 * restore_surfaces refills the same ids.
 */
#include "yarro3d/render/surface_library.h"

#include "platform/paintlib/plencoder.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/engine_window.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace yarro3d {

namespace {

// Exclusive bound for image surfaces: 2047 passes and 2048 is refused. Render targets and depth
// surfaces are not held to it.
constexpr int max_image_width = 2048;

// Both formats lay out their bytes alike, so convert_pixels may treat them as one; the fourth byte
// travels along unchanged.
bool is_32_bit(D3DFORMAT f)
{
    return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8;
}

// Formats that read_pixel and write_pixel can handle. Another format gets through convert_pixels
// only as a plain row copy to the same format with the mask off.
bool known(D3DFORMAT f)
{
    return is_32_bit(f) || f == D3DFMT_R5G6B5;
}

// Pixels as alpha, red, green, blue bytes.
struct argb {
    // The order matters: read_pixel fills this struct by position.
    BYTE a, r, g, b;
};

// Sixteen-bit channels are widened by shifting alone, so the low bits stay zero: full red 31
// becomes 248 and full green 63 becomes 252. R5G6B5 has no alpha, so 255 stands in for it.
argb read_pixel(const BYTE* p, D3DFORMAT f)
{
    if (f == D3DFMT_R5G6B5) {
        const uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
        return { 255, static_cast<BYTE>((v >> 11) << 3), static_cast<BYTE>(((v >> 5) & 0x3F) << 2),
            static_cast<BYTE>((v & 0x1F) << 3) };
    }
    // In memory a 32-bit pixel runs blue, green, red, alpha, hence the reversed indices.
    return { p[3], p[2], p[1], p[0] };
}

// Merges one pixel into the destination. The mask holds alpha, red, green, blue bytes, and a set
// bit lets the new value through; a null mask replaces the whole pixel.
void write_pixel(BYTE* p, D3DFORMAT f, argb c, const BYTE* mask)
{
    if (f == D3DFMT_R5G6B5) {
        const auto pack = [](BYTE r, BYTE g, BYTE b) {
            return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        };
        const uint16_t value = pack(c.r, c.g, c.b);
        // The mask is packed just like the colour so that its bits line up with the 565 fields: a
        // mask of red 255, green 0, blue 0 becomes 0xF800. Alpha has no bits here and is ignored.
        const uint16_t under = mask ? pack(mask[1], mask[2], mask[3]) : 0xFFFF;
        const uint16_t old = static_cast<uint16_t>(p[0] | p[1] << 8);
        const uint16_t result = static_cast<uint16_t>((old & ~under) | (value & under));
        p[0] = static_cast<BYTE>(result);
        p[1] = static_cast<BYTE>(result >> 8);
        return;
    }
    // Colour and mask are both turned into the pixel's memory order, blue first, so one loop can
    // merge byte by byte.
    const BYTE in[4] = { c.b, c.g, c.r, c.a };
    const BYTE under[4] = { mask ? mask[3] : BYTE(255), mask ? mask[2] : BYTE(255), mask ? mask[1] : BYTE(255),
        mask ? mask[0] : BYTE(255) };
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>((p[i] & ~under[i]) | (in[i] & under[i]));
}

// Gives the lower-case extension without its dot: "shots/Test.PNG" yields "png". A dot followed
// later by a path separator belongs to a directory, so "dir.v2/file" yields an empty string, as
// does a null name.
std::string extension_of(const char* name)
{
    std::string s = name ? name : "";
    const size_t dot = s.find_last_of('.');
    if (dot == std::string::npos || s.find_first_of("/\\", dot) != std::string::npos)
        return std::string();
    std::string e = s.substr(dot + 1);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return e;
}

} // namespace

surface_library::surface_library() = default;

surface_library::~surface_library()
{
    // Contexts go before the surfaces, because release_dc still locks the surface to write the
    // drawing back. It also erases the map entry, which is what ends this loop. The bound renderer
    // must still exist if a context is open, since its format table is asked for the bit depth.
    while (!m_dcs.empty())
        release_dc(m_dcs.begin()->first);
    for (surface_record& r : m_records) {
        // Releases down to zero, so references callers obtained from get_surface end here too and
        // their pointers become unusable.
        if (r.surface)
            while (r.surface->Release() > 0) { }
        r.surface = nullptr;
    }
}

void surface_library::bind(renderer* r, engine_window* window)
{
    m_renderer = r;
    m_window = window;
}

IDirect3DDevice8* surface_library::device() const
{
    return m_renderer ? m_renderer->get_device() : nullptr;
}

// Checks the range only. Records are never removed, so a released id is still valid and its
// surface has to be tested separately.
bool surface_library::valid(int id) const
{
    return id >= 0 && id < static_cast<int>(m_records.size());
}

int surface_library::bits_per_pixel(D3DFORMAT format) const
{
    return m_renderer ? m_renderer->format_bits(format) : 0;
}

// The mask is shared state: it stays in force for later convert_pixels calls until it is set
// again.
void surface_library::set_mask(bool on, BYTE alpha, BYTE red, BYTE green, BYTE blue)
{
    m_mask_on = on;
    m_mask[0] = alpha;
    m_mask[1] = red;
    m_mask[2] = green;
    m_mask[3] = blue;
}

// Row lengths are in bytes and may include padding. The two buffers must not overlap. Matching
// layouts are copied row by row; the rest goes through read_pixel and write_pixel.
void surface_library::convert_pixels(const void* source, void* destination, int width, int height,
                                     D3DFORMAT source_format, D3DFORMAT destination_format, int source_row,
                                     int destination_row, int flags)
{
    if (!source || !destination || width <= 0 || height <= 0)
        return;
    const auto* in = static_cast<const BYTE*>(source);
    auto* out = static_cast<BYTE*>(destination);
    // With flag bit 0 set and a height of 4, destination row 0 reads source row 3 and row 3 reads
    // row 0.
    const auto source_line = [&](int y) {
        const int row = (flags & 1) ? height - 1 - y : y;
        return in + static_cast<ptrdiff_t>(row) * source_row;
    };
    const bool same = source_format == destination_format || (is_32_bit(source_format) && is_32_bit(destination_format));
    // A mask rules out the quick copy, since memcpy would overwrite the bits the mask protects.
    if (same && !m_mask_on) {
        // Just the visible part of a row is copied, so padding at the end of destination rows is
        // left alone.
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(bits_per_pixel(source_format) / 8);
        for (int y = 0; y < height; ++y)
            std::memcpy(out + static_cast<ptrdiff_t>(y) * destination_row, source_line(y), bytes);
        return;
    }
    // A format the pixel functions cannot decode leaves the destination untouched.
    if (!known(source_format) || !known(destination_format))
        return;
    const int in_size = source_format == D3DFMT_R5G6B5 ? 2 : 4;
    const int out_size = destination_format == D3DFMT_R5G6B5 ? 2 : 4;
    for (int y = 0; y < height; ++y) {
        const BYTE* s = source_line(y);
        BYTE* d = out + static_cast<ptrdiff_t>(y) * destination_row;
        for (int x = 0; x < width; ++x)
            write_pixel(d + x * out_size, destination_format, read_pixel(s + x * in_size, source_format),
                m_mask_on ? m_mask : nullptr);
    }
}

// Hands out a memory context over a copy of the pixels, so the surface is not left locked while
// GDI draws. The drawing reaches the surface at release_dc. Asking again for the same surface
// returns the same context, and a single release_dc ends it.
HDC surface_library::get_dc(IDirect3DSurface8* surface)
{
    if (!surface)
        return nullptr;
    if (auto found = m_dcs.find(surface); found != m_dcs.end())
        return found->second.dc;
    D3DSURFACE_DESC d {};
    surface->GetDesc(&d);
    const int bits = bits_per_pixel(d.Format);
    if (bits != 16 && bits != 32)
        return nullptr;
    D3DLOCKED_RECT locked {};
    if (FAILED(surface->LockRect(&locked, nullptr, 0)))
        return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(d.Width);
    // A negative height makes the bitmap top-down, so its first row matches the surface's first
    // row and no flip is needed.
    info.bmiHeader.biHeight = -static_cast<LONG>(d.Height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bits);
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0) : nullptr;
    if (!bitmap || !pixels) {
        surface->UnlockRect();
        if (dc)
            DeleteDC(dc);
        return nullptr;
    }
    // Bitmap rows are padded to a multiple of 4 bytes: 3 pixels at 16 bits are 48 bits, (48 + 31)
    // / 32 gives 2, so the stride is 8 bytes for 6 bytes of pixels.
    const int stride = ((static_cast<int>(d.Width) * bits + 31) / 32) * 4;
    convert_pixels(locked.pBits, pixels, static_cast<int>(d.Width), static_cast<int>(d.Height), d.Format, d.Format,
        locked.Pitch, stride, 0);
    surface->UnlockRect();
    // The context's original bitmap is kept because release_dc has to select it again before
    // deleting ours.
    HGDIOBJ previous = SelectObject(dc, bitmap);
    m_dcs[surface] = { bitmap, dc, pixels, previous };
    return dc;
}

HDC surface_library::get_dc_by_id(int id)
{
    return valid(id) ? get_dc(m_records[id].surface) : nullptr;
}

// Does nothing for a surface without an open context, which lets release_surface call it
// unconditionally.
void surface_library::release_dc(IDirect3DSurface8* surface)
{
    auto found = m_dcs.find(surface);
    if (found == m_dcs.end())
        return;
    // Copied out first, since erasing the entry invalidates the iterator.
    const dc_state state = found->second;
    m_dcs.erase(found);
    D3DSURFACE_DESC d {};
    surface->GetDesc(&d);
    D3DLOCKED_RECT locked {};
    if (SUCCEEDED(surface->LockRect(&locked, nullptr, 0))) {
        // GDI's colours come back; the surface keeps its own alpha.
        const bool was_on = m_mask_on;
        // convert_pixels takes its mask from the members, so the caller's mask and switch are
        // saved here and put back after the copy.
        BYTE was[4];
        std::memcpy(was, m_mask, sizeof(was));
        set_mask(true, 0, 255, 255, 255);
        const int bits = bits_per_pixel(d.Format);
        const int stride = ((static_cast<int>(d.Width) * bits + 31) / 32) * 4;
        convert_pixels(state.pixels, locked.pBits, static_cast<int>(d.Width), static_cast<int>(d.Height), d.Format,
            d.Format, stride, locked.Pitch, 0);
        set_mask(was_on, was[0], was[1], was[2], was[3]);
        surface->UnlockRect();
    }
    // A bitmap cannot be deleted while selected, so the original goes back in first. This cleanup
    // runs even when the lock failed and nothing was written back.
    SelectObject(state.dc, state.previous);
    DeleteObject(state.bitmap);
    DeleteDC(state.dc);
}

void surface_library::release_dc_by_id(int id)
{
    if (valid(id) && m_records[id].surface)
        release_dc(m_records[id].surface);
}

// Takes over the caller's reference without adding one, and the surface must not be null. The
// pointer stored in out carries no reference of its own. The id is the index of the new record.
int surface_library::add(IDirect3DSurface8* surface, IDirect3DSurface8** out)
{
    surface_record r;
    r.surface = surface;
    surface->GetDesc(&r.description);
    m_records.push_back(r);
    if (out)
        *out = surface;
    return static_cast<int>(m_records.size()) - 1;
}

// The caller receives the one reference. Direct3D 8 puts image surfaces in system memory, so
// release_surfaces leaves them in place.
IDirect3DSurface8* surface_library::make_image_surface(int width, int height, D3DFORMAT format)
{
    IDirect3DDevice8* d = device();
    IDirect3DSurface8* surface = nullptr;
    if (!d || width <= 0 || width >= max_image_width || height <= 0
        || FAILED(d->CreateImageSurface(static_cast<UINT>(width), static_cast<UINT>(height), format, &surface)))
        return nullptr;
    return surface;
}

// On failure no record is added and out is not written.
int surface_library::create_surface(int width, int height, D3DFORMAT format, IDirect3DSurface8** out)
{
    IDirect3DSurface8* surface = make_image_surface(width, height, format);
    return surface ? add(surface, out) : -1;
}

// Tries the device's own copy first and falls back to locking both surfaces and converting. A null
// part means the whole source. Nothing is scaled or clipped here.
bool surface_library::copy_surface(IDirect3DSurface8* source, IDirect3DSurface8* destination, const RECT* part,
                                   int x, int y, int flags)
{
    if (!source || !destination)
        return false;
    D3DSURFACE_DESC s {}, d {};
    source->GetDesc(&s);
    destination->GetDesc(&d);
    const RECT from = part ? *part : RECT { 0, 0, static_cast<LONG>(s.Width), static_cast<LONG>(s.Height) };
    const int width = from.right - from.left;
    const int height = from.bottom - from.top;
    if (width <= 0 || height <= 0)
        return false;
    // The device copies rows as they are, so a flipped copy takes the pixel path.
    if (s.Format == d.Format && !(flags & 1) && m_renderer) {
        const POINT at { x, y };
        if (SUCCEEDED(m_renderer->copy_rects(source, &from, 1, destination, &at)))
            return true;
    }
    // The target rectangle has the source's size: a part from (10, 10) to (42, 26) placed at (5,
    // 6) covers (5, 6) to (37, 22). Locking a rectangle gives a pointer to its corner, so the copy
    // counts from zero on both sides.
    const RECT to { x, y, x + width, y + height };
    D3DLOCKED_RECT in {}, out {};
    if (FAILED(source->LockRect(&in, &from, D3DLOCK_READONLY)))
        return false;
    if (FAILED(destination->LockRect(&out, &to, 0))) {
        source->UnlockRect();
        return false;
    }
    convert_pixels(in.pBits, out.pBits, width, height, s.Format, d.Format, in.Pitch, out.Pitch, flags);
    destination->UnlockRect();
    source->UnlockRect();
    return true;
}

// The slot, size, format and usage stay behind; get_size and get_format still answer, and
// restore_surfaces can rebuild from them.
void surface_library::release_surface(int id)
{
    if (!valid(id))
        return;
    surface_record& r = m_records[id];
    if (r.surface) {
        // Must precede the final release, as it locks the surface to write the drawing back.
        release_dc(r.surface);
        IDirect3DSurface8* surface = r.surface;
        r.surface = nullptr;
        while (surface->Release() > 0) { }
    }
    r.description.Pool = D3DPOOL_MANAGED;
}

// Expects rows packed without padding and returns them the same way, so a buffer with a wider
// pitch has to be packed first. Returns null for bad sizes, null pixels or a failed allocation.
void* surface_library::flip_rows(int width, int height, const void* pixels, int bits_per_pixel)
{
    if (width <= 0 || height <= 0 || bits_per_pixel <= 0 || !pixels)
        return nullptr;
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(bits_per_pixel) / 8;
    auto* out = static_cast<BYTE*>(std::malloc(row * static_cast<size_t>(height)));
    if (!out)
        return nullptr;
    const auto* in = static_cast<const BYTE*>(pixels);
    for (int y = 0; y < height; ++y)
        std::memcpy(out + row * static_cast<size_t>(height - 1 - y), in + row * static_cast<size_t>(y), row);
    return out;
}

// Each successful call needs a matching release, for which release_surface_ref serves.
IDirect3DSurface8* surface_library::get_surface(int id)
{
    if (!valid(id) || !m_records[id].surface)
        return nullptr;
    m_records[id].surface->AddRef();
    return m_records[id].surface;
}

// Clears the record once the count reaches zero, so the id never leads to a destroyed surface. The
// pointer returned carries no new reference and is null when none are left.
IDirect3DSurface8* surface_library::release_surface_ref(int id)
{
    if (!valid(id))
        return nullptr;
    surface_record& r = m_records[id];
    if (r.surface && r.surface->Release() == 0)
        r.surface = nullptr;
    return r.surface;
}

// The pointer leads into the vector, so it may dangle as soon as another surface is added.
surface_record* surface_library::record(int id)
{
    return valid(id) ? &m_records[id] : nullptr;
}

D3DFORMAT surface_library::get_format(int id)
{
    return valid(id) ? m_records[id].description.Format : D3DFMT_UNKNOWN;
}

SIZE surface_library::get_size(int id)
{
    if (!valid(id))
        return { 0, 0 };
    return { static_cast<LONG>(m_records[id].description.Width), static_cast<LONG>(m_records[id].description.Height) };
}

// The pixels pass from the locked surface through a packed buffer and a GDI bitmap into a picture,
// which is encoded in memory and then written through the resource library.
bool surface_library::save_to_file(const char* name, IDirect3DSurface8* surface, int flip)
{
    if (!surface || !name)
        return false;
    const std::string extension = extension_of(name);
    std::unique_ptr<PLPicEncoder> encoder;
    if (extension == "png")
        encoder = std::make_unique<PLPNGEncoder>();
    else if (extension == "bmp")
        encoder = std::make_unique<PLBmpEncoder>();
    else if (extension == "jpg" || extension == "jpeg")
        encoder = std::make_unique<PLJPEGEncoder>();
    D3DSURFACE_DESC d {};
    surface->GetDesc(&d);
    const int width = static_cast<int>(d.Width);
    const int height = static_cast<int>(d.Height);
    const int bits = bits_per_pixel(d.Format);
    if (width < 4 || height < 4 || (bits != 16 && bits != 32) || !encoder)
        return false;
    D3DLOCKED_RECT locked {};
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return false;
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(bits) / 8;
    // Packing removes the surface's pitch padding, as flip_rows needs. At 16 or 32 bits a packed
    // row has an even byte count, which is the alignment CreateBitmap expects.
    std::vector<BYTE> pixels(row * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + row * static_cast<size_t>(y),
            static_cast<const BYTE*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch, row);
    surface->UnlockRect();
    if (flip) {
        void* flipped = flip_rows(width, height, pixels.data(), bits);
        if (flipped) {
            std::memcpy(pixels.data(), flipped, pixels.size());
            std::free(flipped);
        }
    }
    HBITMAP bitmap = CreateBitmap(width, height, 1, static_cast<UINT>(bits), pixels.data());
    if (!bitmap)
        return false;
    PLWinBmp picture;
    bool written = false;
    ireslibrary* library = get_ireslib();
    try {
        picture.CreateFromHBitmap(bitmap);
        DeleteObject(bitmap);
        // Marks the bitmap as freed. If creating the picture throws, the handle is still set and
        // the cleanup after the catch deletes it.
        bitmap = nullptr;
        // Computed in 64 bits and capped so that the size, even with a fifth added, fits an int.
        // For 64 x 64 it is 16424, below 20000, so capacity is 20520; for 100 x 100 it is 40040
        // and capacity 48048.
        const int in_memory = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(width) * height * 4 + 40, 1 << 28));
        const int capacity = in_memory >= 20000 ? in_memory + in_memory / 5 : in_memory + 4096;
        PLMemSink sink;
        sink.Open("encoding", capacity);
        encoder->MakeFileFromBmp(&sink, &picture);
        // Opened only after encoding has succeeded, so a failed encode does not touch the file.
        // Success means that every encoded byte was stored.
        if (ifile* file = library ? library->open_for_writing(name, 0) : nullptr) {
            int stored = 0;
            file->write(sink.GetBytes(), sink.GetDataSize(), &stored);
            written = stored == sink.GetDataSize();
            library->close(file);
        }
    } catch (const PLTextException&) {
        written = false;
    }
    if (bitmap)
        DeleteObject(bitmap);
    return written;
}

// Pixels matching the key get the given alpha and the others in the rectangles become opaque. Null
// rects means the whole surface. A rectangle that cannot be locked is skipped, and the result is
// still 1.
int surface_library::set_color_key_alpha(IDirect3DSurface8* surface, D3DCOLOR key, int alpha, const RECT* rects,
                                         int count)
{
    if (!surface)
        return 0;
    D3DSURFACE_DESC d {};
    surface->GetDesc(&d);
    if (!is_32_bit(d.Format))
        return 0;
    const RECT whole { 0, 0, static_cast<LONG>(d.Width), static_cast<LONG>(d.Height) };
    if (!rects) {
        rects = &whole;
        count = 1;
    }
    for (int i = 0; i < count; ++i) {
        D3DLOCKED_RECT locked {};
        if (FAILED(surface->LockRect(&locked, &rects[i], 0)))
            continue;
        const int width = rects[i].right - rects[i].left;
        const int height = rects[i].bottom - rects[i].top;
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch);
            for (int x = 0; x < width; ++x) {
                // Alpha takes no part in the match. With key 0x00FF00FF and alpha 0, pixel
                // 0x80FF00FF becomes 0x00FF00FF and 0x80123456 becomes 0xFF123456.
                const bool keyed = (row[x] & 0xFFFFFF) == (key & 0xFFFFFF);
                row[x] = (row[x] & 0xFFFFFF) | (static_cast<DWORD>(keyed ? alpha & 0xFF : 0xFF) << 24);
            }
        }
        surface->UnlockRect();
    }
    return 1;
}

// Asks Direct3D whether the format can be a target under the current display mode before creating
// it. The caller owns the reference.
IDirect3DSurface8* surface_library::make_render_target(int width, int height, D3DFORMAT format)
{
    IDirect3DDevice8* d = device();
    if (!d || width <= 0 || height <= 0 || !m_window || !m_window->direct3d())
        return nullptr;
    D3DDISPLAYMODE mode {};
    m_window->direct3d()->GetAdapterDisplayMode(0, &mode);
    if (FAILED(m_window->direct3d()->CheckDeviceFormat(0, m_window->device_type(), mode.Format,
            D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, format)))
        return nullptr;
    IDirect3DSurface8* surface = nullptr;
    // TRUE makes the target lockable, which get_dc, save_to_file and the converting copy depend
    // on.
    if (FAILED(d->CreateRenderTarget(static_cast<UINT>(width), static_cast<UINT>(height), format,
            D3DMULTISAMPLE_NONE, TRUE, &surface)))
        return nullptr;
    return surface;
}

IDirect3DSurface8* surface_library::make_depth_surface(int width, int height, D3DFORMAT format)
{
    IDirect3DDevice8* d = device();
    if (!d || width <= 0 || height <= 0 || !m_window || !m_window->direct3d())
        return nullptr;
    IDirect3D8* direct3d = m_window->direct3d();
    D3DDISPLAYMODE mode {};
    direct3d->GetAdapterDisplayMode(0, &mode);
    // The depth format has to suit the colour target it is used with: the device's current target
    // if there is one, otherwise the display format.
    D3DFORMAT target_format = mode.Format;
    IDirect3DSurface8* target = nullptr;
    if (SUCCEEDED(d->GetRenderTarget(&target)) && target) {
        D3DSURFACE_DESC t {};
        target->GetDesc(&t);
        target_format = t.Format;
        // GetRenderTarget added a reference; keeping it would hold the target alive and block a
        // device reset.
        target->Release();
    }
    if (FAILED(direct3d->CheckDeviceFormat(0, m_window->device_type(), mode.Format, D3DUSAGE_DEPTHSTENCIL,
            D3DRTYPE_SURFACE, format))
        || FAILED(direct3d->CheckDepthStencilMatch(0, m_window->device_type(), mode.Format, target_format, format)))
        return nullptr;
    IDirect3DSurface8* surface = nullptr;
    if (FAILED(d->CreateDepthStencilSurface(static_cast<UINT>(width), static_cast<UINT>(height), format,
            D3DMULTISAMPLE_NONE, &surface)))
        return nullptr;
    return surface;
}

int surface_library::create_render_target(int width, int height, D3DFORMAT format, IDirect3DSurface8** out)
{
    IDirect3DSurface8* surface = make_render_target(width, height, format);
    return surface ? add(surface, out) : -1;
}

int surface_library::create_depth_surface(int width, int height, D3DFORMAT format, IDirect3DSurface8** out)
{
    IDirect3DSurface8* surface = make_depth_surface(width, height, format);
    return surface ? add(surface, out) : -1;
}

isurfacelibrary* surface_library::as_isurfacelibrary()
{
    return this;
}

// The surface sets the size, so the buffer must hold its height times row_length bytes, with
// row_length counted in bytes. The last source row lands at the top, and a mask that is switched
// on applies here too.
bool surface_library::fill_from_pixels(const void* pixels, IDirect3DSurface8* surface, D3DFORMAT format,
                                       int row_length)
{
    if (!surface || !pixels)
        return false;
    D3DSURFACE_DESC d {};
    surface->GetDesc(&d);
    D3DLOCKED_RECT locked {};
    if (FAILED(surface->LockRect(&locked, nullptr, 0)))
        return false;
    convert_pixels(pixels, locked.pBits, static_cast<int>(d.Width), static_cast<int>(d.Height), format, d.Format,
        row_length, locked.Pitch, 1);
    surface->UnlockRect();
    return true;
}

// Call restore_surfaces before calling this again: the list starts empty each time, and surfaces
// already dropped would not be found for it. Pointers held by callers are dead afterwards, so they
// should be fetched again by id.
void surface_library::release_surfaces()
{
    m_restore_list.clear();
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].surface && m_records[i].description.Pool == D3DPOOL_DEFAULT) {
            m_restore_list.push_back(static_cast<int>(i));
            // This marks the pool managed; restoring gives the new surface's real pool back.
            release_surface(static_cast<int>(i));
        }
    }
}

void surface_library::restore_surfaces()
{
    // The make_ helpers add no records, so the reference into the vector stays good and each
    // surface returns under its old id. The recorded usage decides which helper rebuilds it.
    for (int id : m_restore_list) {
        surface_record& r = m_records[id];
        const int width = static_cast<int>(r.description.Width);
        const int height = static_cast<int>(r.description.Height);
        IDirect3DSurface8* surface = nullptr;
        if (r.description.Usage & D3DUSAGE_RENDERTARGET)
            surface = make_render_target(width, height, r.description.Format);
        else if (r.description.Usage & D3DUSAGE_DEPTHSTENCIL)
            surface = make_depth_surface(width, height, r.description.Format);
        else if (width >= 1 && width < max_image_width)
            surface = make_image_surface(width, height, r.description.Format);
        // If creation failed, the surface stays null with its old description, and the id leaves
        // the list all the same.
        r.surface = surface;
        if (surface)
            surface->GetDesc(&r.description);
    }
    m_restore_list.clear();
}

} // namespace yarro3d
