// How the texture library makes its textures from pictures, surfaces, other
// textures, windows and fonts, and writes them back to picture files.

#include "yarro3d/render/texture_library.h"

#include "platform/win32/winuser.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/engine_window.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/font_face.h"
#include "yarro3d/render/picture.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/surface_library.h"

#include <algorithm>
#include <cstring>

namespace yarro3d {

namespace {

IDirect3DTexture8* plain_texture(IDirect3DBaseTexture8* texture)
{
    if (!texture || texture->GetType() != D3DRTYPE_TEXTURE)
        return nullptr;
    return static_cast<IDirect3DTexture8*>(texture);
}

/// The top level of a texture with its own reference; null when there is none.
IDirect3DSurface8* top_surface(IDirect3DTexture8* texture)
{
    IDirect3DSurface8* surface = nullptr;
    if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface)))
        return nullptr;
    return surface;
}

// v & (v - 1) clears the lowest set bit, so only a single-bit value gives 0: 64 & 63 is 0, but 96
// & 95 is 64. The first test rules out 0, which would pass otherwise.
bool is_power_of_two(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// Falls back to 256 like make_texture, which make_cube_map does not go through.
int max_texture_width(engine_window* window)
{
    const DWORD w = window ? window->caps().MaxTextureWidth : 0;
    return w ? static_cast<int>(w) : 256;
}

} // namespace

// Chooses size and levels from the shape of the surface, creates the texture through make_texture
// and copies the picture in. The surface stays the caller's. The record may come back without a
// texture, so callers test it; its count is 0 until add_record stores it.
texture_record texture_library::texture_from_surface(IDirect3DSurface8* surface, bool mipmaps)
{
    texture_record record;
    if (!surface || !m_surfaces)
        return record;
    D3DSURFACE_DESC d {};
    surface->GetDesc(&d);
    const int w = static_cast<int>(d.Width);
    const int h = static_cast<int>(d.Height);
    const int strip = mipmaps ? width_part_count(w, h) : -1;
    int width = 0, height = 0, levels = 1;
    int image_width = w, image_height = h;
    // A strip holds the levels side by side, so the picture proper is only the first part, h x h,
    // and the texture gets one level per part.
    if (strip >= 2) {
        width = static_cast<int>(round_to_power_of_two(static_cast<uint32_t>(w), false));
        height = h;
        levels = strip;
        image_width = image_height = h;
    } else if (mipmaps && is_power_of_two(w) && w != h && is_power_of_two(h)) {
        width = w;
        height = h;
    } else {
        // A 100 x 60 picture goes into a 128 x 64 texture; the image size leaves out the padding.
        width = static_cast<int>(round_to_power_of_two(static_cast<uint32_t>(w), true));
        height = static_cast<int>(round_to_power_of_two(static_cast<uint32_t>(h), true));
    }
    const D3DFORMAT format = m_renderer ? m_renderer->choose_texture_format(d.Format) : d.Format;
    record = make_texture(width, height, levels, 0, format);
    IDirect3DTexture8* texture = plain_texture(record.texture);
    if (!texture)
        return record;
    // make_texture set the image size to the texture's, so the picture's own size has to be
    // written after it.
    record.image_width = image_width;
    record.image_height = image_height;
    int x = 0, y = 0;
    for (int level = 0; level < levels; ++level) {
        IDirect3DSurface8* target = nullptr;
        if (FAILED(texture->GetSurfaceLevel(static_cast<UINT>(level), &target)) || !target)
            break;
        D3DSURFACE_DESC t {};
        target->GetDesc(&t);
        // A level's place in the strip follows from the sizes before it: after a 64 x 64 level at
        // (0, 0), the 32 x 32 one lies at (64, 32) and the 16 x 16 one at (96, 48), their lower
        // edges in line. With one level the whole picture is copied, as the level may be larger
        // than the source.
        const RECT part = levels == 1 ? RECT { 0, 0, w, h }
                                      : RECT { x, y, x + static_cast<LONG>(t.Width), y + static_cast<LONG>(t.Height) };
        m_surfaces->copy_surface(surface, target, &part, 0, 0, 0);
        target->Release();
        x += static_cast<int>(t.Width);
        y += static_cast<int>(t.Height) / 2;
    }
    return record;
}

// Copies one picture to all six faces. The file is closed and the picture released on each path,
// since the faces hold copies, and a failure ends in the placeholder record.
texture_record texture_library::make_cube_map(const CComString& name)
{
    ireslibrary* library = get_ireslib();
    ifile* file = library ? library->open_in_memory(name) : nullptr;
    if (!file)
        return make_placeholder();
    picture p;
    p.load(file, m_surfaces, m_renderer);
    library->close(file);
    IDirect3DDevice8* device = m_renderer ? m_renderer->get_device() : nullptr;
    if (!p.surface || !device) {
        p.release(m_surfaces);
        return make_placeholder();
    }
    D3DSURFACE_DESC d {};
    p.surface->GetDesc(&d);
    const int w = static_cast<int>(d.Width);
    const int h = static_cast<int>(d.Height);
    // For a strip the height is the side of its top level; another picture has its width rounded
    // up to a power of two, 100 to 128.
    int edge = width_part_count(w, h) < 2 ? static_cast<int>(round_to_power_of_two(static_cast<uint32_t>(w), true)) : h;
    edge = std::min(edge, max_texture_width(m_window));
    const D3DDEVTYPE type = m_window ? m_window->device_type() : D3DDEVTYPE_HAL;
    const D3DFORMAT format = m_renderer->choose_texture_format(d.Format);
    IDirect3DCubeTexture8* cube = nullptr;
    texture_record record;
    if (SUCCEEDED(device->CreateCubeTexture(static_cast<UINT>(edge), 1, 0, format,
            type == D3DDEVTYPE_REF ? D3DPOOL_SYSTEMMEM : D3DPOOL_MANAGED, &cube))) {
        for (int face = 0; face < 6; ++face) {
            IDirect3DSurface8* target = nullptr;
            if (SUCCEEDED(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &target)) && target) {
                m_surfaces->copy_surface(p.surface, target, nullptr, 0, 0, 0);
                target->Release();
            }
        }
        record.texture = cube;
        cube->GetLevelDesc(0, &record.description);
        record.kind = texture_kind_cube;
        record.image_width = w;
        record.image_height = h;
        record.texture_width = static_cast<int>(record.description.Width);
        record.texture_height = static_cast<int>(record.description.Height);
        record.alpha = static_cast<uint8_t>(p.alpha);
    }
    p.release(m_surfaces);
    return record.texture ? record : make_placeholder();
}

// Called by load_texture for a name without an entry. A name with "cbmap" anywhere in it, in that
// exact case, becomes a cube map; others are opened as picture files. An empty name is not looked
// up, and a file that does not open or yields no surface ends in the placeholder.
texture_record texture_library::make_named_texture(const CComString& name)
{
    if (std::strstr(name, "cbmap"))
        return make_cube_map(name);
    ireslibrary* library = get_ireslib();
    ifile* file = library && name.GetLength() > 0 ? library->open_in_memory(name) : nullptr;
    if (!file)
        return make_placeholder();
    picture p;
    p.load(file, m_surfaces, m_renderer);
    library->close(file);
    if (!p.surface) {
        p.release(m_surfaces);
        return make_placeholder();
    }
    texture_record record = texture_from_surface(p.surface, m_mipmaps != 0);
    record.alpha = static_cast<uint8_t>(p.alpha);
    p.release(m_surfaces);
    return record.texture ? record : make_placeholder();
}

// Serves a strip loaded as one flat picture: a 112 x 64 strip ends with an image size of 64 x 64,
// its top level, and the smaller parts become the levels. The id stays while the device texture is
// replaced. If a step fails, the old texture is kept.
void texture_library::build_mipmaps(int id)
{
    texture_record* record = get_record(id);
    IDirect3DTexture8* texture = record ? plain_texture(record->texture) : nullptr;
    if (!texture || !m_surfaces || !m_renderer)
        return;
    const int w = record->image_width;
    const int h = record->image_height;
    if (width_part_count(w, h) < 2)
        return;
    // The texture's sides may have been rounded up, so the picture is first cut out to its exact
    // size; texture_from_surface judges the shape by the surface it gets.
    IDirect3DSurface8* image = nullptr;
    const int image_id = m_surfaces->create_surface(w, h, record->description.Format, &image);
    if (image_id == -1)
        return;
    IDirect3DSurface8* top = top_surface(texture);
    const RECT whole { 0, 0, w, h };
    const POINT origin { 0, 0 };
    if (top) {
        m_renderer->copy_rects(top, &whole, 1, image, &origin);
        top->Release();
    }
    texture_record made = texture_from_surface(image, true);
    m_surfaces->release_surface(image_id);
    if (!made.texture)
        return;
    record = get_record(id);
    // The id's holders keep their count. The old texture must be released before the record is
    // overwritten, or its reference would be lost.
    made.references = record->references;
    made.alpha = record->alpha;
    record->texture->Release();
    *record = made;
}

// QueryInterface tells whether the object is a texture and adds a reference, given back at the
// end. A part is first copied to a surface of its own; without a part, or when that surface cannot
// be made, the whole top level is used.
int texture_library::add_external_texture(IUnknown* object, const RECT* part)
{
    IDirect3DTexture8* texture = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IDirect3DTexture8, reinterpret_cast<void**>(&texture)))
        || !texture)
        return -1;
    IDirect3DSurface8* top = top_surface(texture);
    if (!top) {
        texture->Release();
        return -1;
    }
    D3DSURFACE_DESC d {};
    top->GetDesc(&d);
    texture_record record;
    bool made = false;
    if (part && m_surfaces) {
        IDirect3DSurface8* image = nullptr;
        const int image_id = m_surfaces->create_surface(part->right - part->left, part->bottom - part->top, d.Format, &image);
        if (image_id != -1) {
            m_surfaces->copy_surface(top, image, part, 0, 0, 0);
            record = texture_from_surface(image, m_mipmaps != 0);
            m_surfaces->release_surface(image_id);
            made = true;
        }
    }
    if (!made)
        record = texture_from_surface(top, m_mipmaps != 0);
    const int id = add_record(record);
    top->Release();
    texture->Release();
    return id;
}

// Draws the window into a 32-bit bitmap with GDI, then copies it row by row into the texture. A
// part gives only the size, as the blit starts at (0, 0) either way. An area that is empty or
// larger than the texture is refused.
bool texture_library::copy_window(HWND window, int id, const RECT* part)
{
    const texture_record* record = get_record(id);
    IDirect3DTexture8* texture = record && record->kind == texture_kind_plain ? plain_texture(record->texture) : nullptr;
    if (!texture)
        return false;
    HDC window_dc = GetDC(window);
    if (!window_dc)
        return false;
    RECT area {};
    if (part) {
        area = *part;
    } else {
        GetWindowRect(window, &area);
    }
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0 || width > record->texture_width || height > record->texture_height) {
        ReleaseDC(window, window_dc);
        return false;
    }
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, so its row y matches row y of the texture.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC memory = CreateCompatibleDC(window_dc);
    void* bits = nullptr;
    HBITMAP section = memory ? CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    bool copied = false;
    if (section && bits) {
        HGDIOBJ previous = SelectObject(memory, section);
        BitBlt(memory, 0, 0, width, height, window_dc, 0, 0, SRCCOPY);
        D3DLOCKED_RECT locked {};
        const RECT target { 0, 0, width, height };
        if (SUCCEEDED(texture->LockRect(0, &locked, &target, 0))) {
            for (int y = 0; y < height; ++y) {
                // Bitmap rows of 32-bit pixels have no padding and lie width pixels apart; the
                // texture's rows lie Pitch bytes apart, which may be more.
                const auto* in = static_cast<const DWORD*>(bits) + static_cast<size_t>(y) * width;
                auto* out = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch);
                // GDI gives the top byte no alpha meaning, so it is forced to 255; otherwise the
                // copy could draw as transparent.
                for (int x = 0; x < width; ++x)
                    out[x] = in[x] | 0xFF000000u;
            }
            texture->UnlockRect(0);
            copied = true;
        }
        // A bitmap cannot be deleted while it is selected into a context.
        SelectObject(memory, previous);
    }
    if (section)
        DeleteObject(section);
    if (memory)
        DeleteDC(memory);
    ReleaseDC(window, window_dc);
    return copied;
}

void texture_library::save_texture(const CComString& name, int id, int flip)
{
    const texture_record* record = get_record(id);
    IDirect3DTexture8* texture = record ? plain_texture(record->texture) : nullptr;
    IDirect3DSurface8* top = top_surface(texture);
    if (!top || !m_surfaces) {
        if (top)
            top->Release();
        return;
    }
    if (record->image_width == record->texture_width || record->image_height == record->texture_height) {
        m_surfaces->save_to_file(name, top, flip);
    } else {
        // The picture is cut out first so that neither padding nor atlas neighbours reach the
        // file. A 64 x 32 picture at (64, 0) gives the part from (64, 0) to (128, 32).
        IDirect3DSurface8* image = nullptr;
        const int image_id
            = m_surfaces->create_surface(record->image_width, record->image_height, record->description.Format, &image);
        if (image_id != -1) {
            const RECT part { record->x_offset, record->y_offset, record->x_offset + record->image_width,
                record->y_offset + record->image_height };
            m_surfaces->copy_surface(top, image, &part, 0, 0, 0);
            m_surfaces->save_to_file(name, image, 0);
            m_surfaces->release_surface(image_id);
        }
    }
    top->Release();
}

// True means that the object was a texture, not that a file was written.
bool texture_library::save_d3d_texture(const CComString& name, IUnknown* object, const RECT* part)
{
    IDirect3DTexture8* texture = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IDirect3DTexture8, reinterpret_cast<void**>(&texture)))
        || !texture)
        return false;
    IDirect3DSurface8* top = top_surface(texture);
    if (top && m_surfaces) {
        D3DSURFACE_DESC d {};
        top->GetDesc(&d);
        if (part) {
            IDirect3DSurface8* image = nullptr;
            const int image_id
                = m_surfaces->create_surface(part->right - part->left, part->bottom - part->top, d.Format, &image);
            if (image_id != -1) {
                m_surfaces->copy_surface(top, image, part, 0, 0, 0);
                m_surfaces->save_to_file(name, image, 0);
                m_surfaces->release_surface(image_id);
            }
        } else {
            m_surfaces->save_to_file(name, top, 0);
        }
    }
    if (top)
        top->Release();
    texture->Release();
    return true;
}

// Pair each context with a release_dc for the same id, and keep the id held in between: release_dc
// finds the surface again through it.
HDC texture_library::get_dc(int id)
{
    IDirect3DSurface8* top = top_surface(plain_texture(get_d3d_texture(id)));
    if (!top || !m_surfaces) {
        if (top)
            top->Release();
        return nullptr;
    }
    // The texture keeps the surface alive while the context lives.
    HDC dc = m_surfaces->get_dc(top);
    top->Release();
    return dc;
}

void texture_library::release_dc(int id)
{
    IDirect3DSurface8* top = top_surface(plain_texture(get_d3d_texture(id)));
    if (!top)
        return;
    if (m_surfaces)
        m_surfaces->release_dc(top);
    top->Release();
}

int texture_library::set_color_key_alpha_d3d(IDirect3DTexture8* texture, D3DCOLOR key, int alpha, const RECT* rects,
                                             int count)
{
    IDirect3DSurface8* top = top_surface(texture);
    if (!top || !m_surfaces) {
        if (top)
            top->Release();
        return 0;
    }
    const int result = m_surfaces->set_color_key_alpha(top, key, alpha, rects, count);
    top->Release();
    return result;
}

int texture_library::set_color_key_alpha(int id, D3DCOLOR key, int alpha, const RECT* rects, int count)
{
    const texture_record* record = get_record(id);
    // valid comes first because the record may be null; the kind test then turns away cube maps
    // and placeholders.
    if (!valid(id) || record->kind != texture_kind_plain)
        return 0;
    return set_color_key_alpha_d3d(plain_texture(record->texture), key, alpha, rects, count);
}

// Returns the texel's raw bytes in the texture's own format, not a converted colour. A 16-bit
// format fills the low two bytes and leaves the rest 0. Failure gives 0 as well, so a zero texel
// cannot be told from an error.
DWORD texture_library::read_texel(IDirect3DTexture8* texture, int* x, int* y)
{
    if (!texture || !x || !y)
        return 0;
    D3DSURFACE_DESC d {};
    texture->GetLevelDesc(0, &d);
    if (*x < 0 || *y < 0 || *x >= static_cast<int>(d.Width) || *y >= static_cast<int>(d.Height))
        return 0;
    const RECT texel { *x, *y, *x + 1, *y + 1 };
    D3DLOCKED_RECT locked {};
    if (FAILED(texture->LockRect(0, &locked, &texel, D3DLOCK_READONLY)))
        return 0;
    // The copy must stay within the four bytes of value, and a format of fewer than 8 bits a texel
    // would otherwise give 0 bytes.
    const int bytes = m_renderer ? std::clamp(m_renderer->format_bits(d.Format) / 8, 1, 4) : 4;
    DWORD value = 0;
    std::memcpy(&value, locked.pBits, static_cast<size_t>(bytes));
    texture->UnlockRect(0);
    return value;
}

DWORD texture_library::sample_texel(int id, int* x, int* y)
{
    return read_texel(plain_texture(get_d3d_texture(id)), x, y);
}

bool texture_library::copy_texture_part(IDirect3DTexture8* source, IDirect3DTexture8* destination, const RECT* part,
                                        int x, int y)
{
    IDirect3DSurface8* from = top_surface(source);
    IDirect3DSurface8* to = top_surface(destination);
    // The chain stops at the first missing piece, so the releases below run whether or not
    // anything was copied.
    const bool copied = from && to && m_surfaces && m_surfaces->copy_surface(from, to, part, x, y, 0);
    if (from)
        from->Release();
    if (to)
        to->Release();
    return copied;
}

// The target area is the part or, without one, the picture's size at (x, y); a given part makes x
// and y irrelevant. Only as many rows and columns as both picture and area have are converted.
bool texture_library::upload_pixels(const BITMAPINFOHEADER* header, const void* pixels, IDirect3DTexture8* texture,
                                    const RECT* part, int x, int y, int flags)
{
    if (!header || !pixels || !texture || !m_surfaces || header->biWidth <= 0 || header->biHeight == 0)
        return false;
    const int width = header->biWidth;
    // The sign is dropped here, as the row order is decided by flags.
    const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    const RECT area = part ? *part : RECT { x, y, x + width, y + height };
    const D3DFORMAT format = header->biBitCount == 16 ? D3DFMT_R5G6B5
        : header->biBitCount == 24                     ? D3DFMT_R8G8B8
                                                       : D3DFMT_A8R8G8B8;
    D3DSURFACE_DESC d {};
    texture->GetLevelDesc(0, &d);
    D3DLOCKED_RECT locked {};
    if (FAILED(texture->LockRect(0, &locked, &area, 0)))
        return false;
    const int rows = std::min(height, static_cast<int>(area.bottom - area.top));
    const int columns = std::min(width, static_cast<int>(area.right - area.left));
    // pBits already points at the corner of the area. Source rows are taken as width * bits / 8
    // bytes apart, 30 for 10 pixels of 24 bits, so they must come without padding.
    m_surfaces->convert_pixels(pixels, locked.pBits, columns, rows, format, d.Format, width * header->biBitCount / 8,
        locked.Pitch, flags);
    texture->UnlockRect(0);
    return true;
}

// Looks for an entry with the same font names, size and style before making one. create_texture
// gives a new texture a count of 1, which becomes the caller's; the library's own makes it 2, and
// each further caller adds 1. Each call therefore needs one release_glyph_texture.
glyph_texture* texture_library::get_glyph_texture(const char* fonts, int size, int italic, int bold)
{
    const CComString names(fonts ? fonts : "");
    for (glyph_texture* g : m_glyphs) {
        if (g->size == size && g->italic == italic && g->bold == bold && g->fonts.Compare(names) == 0) {
            add_ref(g->texture);
            return g;
        }
    }
    glyph_texture* made = make_glyph_texture(fonts, size, italic, bold);
    if (!made)
        return nullptr;
    // The library keeps one reference for itself.
    add_ref(made->texture);
    m_glyphs.push_back(made);
    return made;
}

void texture_library::release_glyph_texture(glyph_texture* glyphs)
{
    // The pointer is looked up before it is used, so one that is not in the list, null included,
    // is ignored.
    const auto found = std::find(m_glyphs.begin(), m_glyphs.end(), glyphs);
    if (found == m_glyphs.end())
        return;
    // While the library's own reference is left, the entry stays for the next get_glyph_texture.
    if (release_texture(glyphs->texture) == 0) {
        m_glyphs.erase(found);
        delete glyphs;
    }
}

// Measures the 224 characters, finds a sheet size for them, draws them with GDI into a bitmap and
// turns its grey levels into alpha in the texture. Sizes outside 1 to 1024 give null. The result
// carries the one reference from create_texture.
glyph_texture* texture_library::make_glyph_texture(const char* fonts, int size, int italic, int bold)
{
    if (size <= 0 || size > 1024)
        return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return nullptr;
    const CComString face = resolve_font_face(dc, fonts ? fonts : "");
    // A negative height asks GDI for the character height rather than the cell height.
    // Antialiasing gives the grey edges that become partial alpha below.
    HFONT font = CreateFontA(-size, 0, 0, 0, bold ? 700 : 400, italic ? 1 : 0, 0, 0, DEFAULT_CHARSET,
        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, face);
    HGDIOBJ previous_font = font ? SelectObject(dc, font) : nullptr;
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextAlign(dc, TA_LEFT | TA_TOP);

    SIZE extents[224] {};
    for (int c = 32; c < 256; ++c) {
        // Codes from 128 up can turn negative as a char, so the table is indexed by the int.
        const char ch = static_cast<char>(c);
        GetTextExtentPoint32A(dc, &ch, 1, &extents[c - 32]);
    }
    int side = size <= 20 ? 256 : size <= 40 ? 512 : 1024;
    int w = side, h = side;
    const int largest = m_window && m_window->caps().MaxTextureWidth ? static_cast<int>(m_window->caps().MaxTextureWidth) : 256;
    // Tries the same row layout as the drawing loop below; the two must stay alike, or characters
    // could land outside the bitmap. The extra texel is a gap that keeps neighbours from bleeding
    // in under filtering. Characters 10 wide take 11 each, so 23 fit in a row of 256.
    const auto fits = [&](int width, int height) {
        int x = 0, y = 0;
        for (const SIZE& e : extents) {
            if (x + e.cx + 1 > width) {
                x = 0;
                y += e.cy + 1;
            }
            if (y + e.cy + 1 > height)
                return false;
            x += e.cx + 1;
        }
        return true;
    };
    // Doubles height and width in turn: 256 x 256, 256 x 512, 512 x 512. The loop also stops once
    // a side has passed the device's limit.
    bool taller = true;
    while (!fits(w, h) && w <= largest && h <= largest) {
        if (taller)
            h *= 2;
        else
            w *= 2;
        taller = !taller;
    }

    int texture_width = w, texture_height = h;
    const int id = create_texture(&texture_width, &texture_height, D3DFMT_A8R8G8B8, 0);
    glyph_texture* glyphs = nullptr;
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // create_texture returns an id even when no texture was made, so the id alone does not show
    // success.
    HBITMAP section = is_valid(id) ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (section && bits) {
        glyphs = new glyph_texture;
        glyphs->texture = id;
        glyphs->fonts = CComString(fonts ? fonts : "");
        glyphs->size = size;
        glyphs->italic = italic;
        glyphs->bold = bold;
        HGDIOBJ previous_bitmap = SelectObject(dc, section);
        int x = 0, y = 0;
        for (int c = 32; c < 256; ++c) {
            const SIZE& e = extents[c - 32];
            if (x + e.cx + 1 > w) {
                x = 0;
                y += e.cy + 1;
            }
            const char ch = static_cast<char>(c);
            const RECT cell { x, y, x + e.cx, y + e.cy };
            ExtTextOutA(dc, x, y, ETO_OPAQUE, &cell, &ch, 1, nullptr);
            float* entry = glyphs->cells[c - 32];
            entry[0] = 0;
            // Coordinates are fractions of the bitmap's sides: a 10 x 16 character at (11, 0) of a
            // 256 x 256 sheet gets left 11 / 256, right 21 / 256 and bottom 16 / 256, which leaves
            // the gap out.
            entry[1] = static_cast<float>(x) / static_cast<float>(w);
            entry[2] = static_cast<float>(y) / static_cast<float>(h);
            entry[3] = static_cast<float>(x + e.cx) / static_cast<float>(w);
            entry[4] = static_cast<float>(y + e.cy) / static_cast<float>(h);
            x += e.cx + 1;
        }
        // Has to happen while the font is still selected, as the metrics are those of the
        // context's current font.
        GetTextMetricsA(dc, &glyphs->metrics);
        SelectObject(dc, previous_bitmap);
        int pitch = 0;
        void* texels = nullptr;
        // The device's limits may have cut the texture below w x h, so the lock and the copy keep
        // to the smaller size.
        const SIZE size_of = get_texture_size(id);
        if (lock_texture(id, RECT { 0, 0, std::min<LONG>(w, size_of.cx), std::min<LONG>(h, size_of.cy) }, 0, &pitch,
                &texels)) {
            for (int row = 0; row < std::min<int>(h, size_of.cy); ++row) {
                const auto* in = static_cast<const DWORD*>(bits) + static_cast<size_t>(row) * w;
                auto* out = reinterpret_cast<DWORD*>(static_cast<BYTE*>(texels) + static_cast<ptrdiff_t>(row) * pitch);
                for (int col = 0; col < std::min<int>(w, size_of.cx); ++col) {
                    // White on black makes the channels equal, so red alone gives the coverage. A
                    // value of 128 becomes 128 * 0.75 = 96, and the texel 0x60FFFFFF.
                    const DWORD r = (in[col] >> 16) & 0xFF;
                    // White text whose coverage becomes alpha, thinned to three quarters.
                    out[col] = r == 0 ? 0 : r == 255 ? 0xFFFFFFFFu : (static_cast<DWORD>(r * 0.75) << 24 | 0xFFFFFF);
                }
            }
            unlock_texture(id);
        }
    } else if (id != -1) {
        // With no entry to hold it, the texture has to be given up here; for an id without a
        // texture the call changes nothing.
        release_texture(id);
    }
    if (section)
        DeleteObject(section);
    if (font) {
        // The font has to leave the context before it can be deleted.
        SelectObject(dc, previous_font);
        DeleteObject(font);
    }
    DeleteDC(dc);
    return glyphs;
}

} // namespace yarro3d
