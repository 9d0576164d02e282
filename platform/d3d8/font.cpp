// D3DX fonts: glyphs drawn once by GDI into managed textures (white, with the
// coverage as alpha) and then drawn as textured screen-space quads.

#include "platform/d3d8/d3dx8core.h"

#include "platform/d3d8/objects.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <unordered_map>
#include <vector>

namespace d3d8 {
namespace {

// The member order is tied to k_glyph_fvf: Direct3D expects the transformed position, the diffuse
// colour and one texture coordinate pair, 16 + 4 + 8 = 28 bytes. Changing one without the other
// makes the device misread the vertices.
struct GlyphVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD k_glyph_fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Marks a glyph with nothing to draw: a blank one, or one that could not be measured, rendered or
// stored. draw skips it.
constexpr UINT k_no_page = ~0u;

// DrawTextW lays out the characters and asks glyph for each; on a character's first use glyph
// renders it with GDI into a bitmap and stores the coverage on a texture page. draw then turns the
// placed glyphs into one vertex list per page and brackets its drawing with two state blocks, so
// the caller's states come back afterwards. The reference count is atomic, but the glyph cache,
// the pages and the pen have no lock.
class Font final : public ID3DXFont {
public:
    static HRESULT create(IDirect3DDevice8* device, HFONT source, ID3DXFont** result);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override;

    HRESULT GetDevice(IDirect3DDevice8** device) override;
    HRESULT GetLogFont(LOGFONTA* font) override;
    HRESULT Begin() override;
    INT DrawTextW(LPCWSTR text, INT count, RECT* rect, DWORD format, D3DCOLOR color) override;
    HRESULT End() override;
    HRESULT OnLostDevice() override;
    // Nothing to rebuild here: the pages are in the managed pool, which Direct3D restores by
    // itself, and the next draw records the state blocks again.
    HRESULT OnResetDevice() override { return D3D_OK; }

private:
    /// Where a character's cell is kept: its page and the cell's top left
    /// corner there. The cell is the advance plus a margin on either side
    /// for the parts of glyphs that reach past their advance.
    struct Glyph {
        LONG advance = 0;
        UINT page = k_no_page;
        LONG x = 0;
        LONG y = 0;
        LONG width = 0;
    };

    // A character at its pen position, not at its cell's left edge, which lies m_margin further
    // left. The pointer goes into m_glyphs and stays good while glyphs are added, because an
    // unordered_map keeps its elements in place when it rehashes.
    struct Placed {
        const Glyph* glyph;
        LONG x;
        LONG y;
    };

    Font(IDirect3DDevice8* device, HFONT font, const LOGFONTA& description);
    ~Font();

    bool open();
    const Glyph& glyph(wchar_t c);
    bool render(wchar_t c, LONG width, std::vector<BYTE>& coverage);
    bool store(Glyph& glyph, const std::vector<BYTE>& coverage);
    bool prepare_states();
    void drop_states();
    void draw(const std::vector<Placed>& placed, const RECT* clip, D3DCOLOR color);

    std::atomic<ULONG> m_references { 1 };
    ComPtr<IDirect3DDevice8> m_device;
    HFONT m_font;
    LOGFONTA m_description;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old_bitmap = nullptr;
    HGDIOBJ m_old_font = nullptr;
    // The pixels of m_bitmap, owned by it: the pointer dies with the bitmap, so render replaces
    // both together.
    BYTE* m_bits = nullptr;
    LONG m_bitmap_width = 0;
    TEXTMETRICA m_metrics {};
    LONG m_margin = 0;
    UINT m_begun = 0;

    std::unordered_map<wchar_t, Glyph> m_glyphs;
    // Only the last page takes new cells. Glyph::page is an index into this list, so pages must
    // keep their order.
    std::vector<ComPtr<IDirect3DTexture8>> m_pages;
    UINT m_page_side = 256;
    LONG m_pen_x = 0;
    LONG m_pen_y = 0;

    // The states a draw sets: their values for drawing, and the caller's
    // values captured before and applied after.
    DWORD m_drawing_states = 0;
    DWORD m_saved_states = 0;
};

Font::Font(IDirect3DDevice8* device, HFONT font, const LOGFONTA& description)
    : m_device(device)
    , m_font(font)
    , m_description(description)
{
}

Font::~Font()
{
    drop_states();
    if (m_dc) {
        // The font and the bitmap must leave the DC before they are deleted below. After a failed
        // open the DC can be missing, while m_font still has to be freed.
        SelectObject(m_dc, m_old_font);
        if (m_old_bitmap)
            SelectObject(m_dc, m_old_bitmap);
        DeleteDC(m_dc);
    }
    if (m_bitmap)
        DeleteObject(m_bitmap);
    DeleteObject(m_font);
}

HRESULT Font::create(IDirect3DDevice8* device, HFONT source, ID3DXFont** result)
{
    if (!result)
        return D3DERR_INVALIDCALL;
    *result = nullptr;
    LOGFONTA description {};
    if (!device || !source || GetObjectA(source, sizeof description, &description) != sizeof description)
        return D3DERR_INVALIDCALL;
    // A font of our own made from the description, so the caller may delete its handle at any
    // time.
    HFONT copy = CreateFontIndirectA(&description);
    if (!copy)
        return E_FAIL;
    Font* font = new (std::nothrow) Font(device, copy, description);
    if (!font) {
        DeleteObject(copy);
        return E_OUTOFMEMORY;
    }
    // The object owns the copied font by now, so a failed open goes through Release, which drops
    // the last reference and lets the destructor free the font and the DC.
    if (!font->open()) {
        font->Release();
        return E_FAIL;
    }
    *result = font;
    return D3D_OK;
}

bool Font::open()
{
    m_dc = CreateCompatibleDC(nullptr);
    if (!m_dc)
        return false;
    m_old_font = SelectObject(m_dc, m_font);
    if (!GetTextMetricsA(m_dc, &m_metrics) || m_metrics.tmHeight <= 0)
        return false;
    // A height of 16 gives a margin of 5, so a character with an advance of 8 gets a cell 18 wide.
    // The page side then stays 256, as 17 * 8 is 136, whereas a height of 40 needs 328 and gets
    // 512.
    m_margin = m_metrics.tmHeight / 4 + 1;
    // Pages hold some eight rows of cells.
    while (m_page_side < 2048 && m_page_side < static_cast<UINT>(m_metrics.tmHeight + 1) * 8)
        m_page_side *= 2;
    SetTextColor(m_dc, RGB(255, 255, 255));
    SetBkMode(m_dc, TRANSPARENT);
    return true;
}

HRESULT Font::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown) {
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Font::Release()
{
    // Kept in a local because the member is gone after the delete.
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Font::GetDevice(IDirect3DDevice8** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = m_device.copy();
    return D3D_OK;
}

HRESULT Font::GetLogFont(LOGFONTA* font)
{
    if (!font)
        return D3DERR_INVALIDCALL;
    *font = m_description;
    return D3D_OK;
}

// Begin and End only keep a balance, so that an End without a Begin fails. DrawTextW sets and
// restores its states by itself and doesn't consult the count.
HRESULT Font::Begin()
{
    ++m_begun;
    return D3D_OK;
}

HRESULT Font::End()
{
    if (m_begun == 0)
        return D3DERR_INVALIDCALL;
    --m_begun;
    return D3D_OK;
}

// Gives up the state blocks, which don't outlive a Reset; the glyph pages can stay because they
// are managed textures.
HRESULT Font::OnLostDevice()
{
    drop_states();
    return D3D_OK;
}

// Draws one character in white on black at the cell's margin and returns its
// coverage, row by row.
bool Font::render(wchar_t c, LONG width, std::vector<BYTE>& coverage)
{
    const LONG height = m_metrics.tmHeight;
    // The bitmap is made anew only for a cell wider than those before; narrower cells use its left
    // part.
    if (width > m_bitmap_width) {
        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height makes the bitmap top-down, so the first row in m_bits is the top of
        // the cell.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap)
            return false;
        // Selecting the new bitmap releases the old one from the DC, which must happen before it
        // is deleted. Only the first swap returns the DC's own bitmap, the one the destructor puts
        // back.
        HGDIOBJ previous = SelectObject(m_dc, bitmap);
        if (!m_old_bitmap)
            m_old_bitmap = previous;
        if (m_bitmap)
            DeleteObject(m_bitmap);
        m_bitmap = bitmap;
        m_bits = static_cast<BYTE*>(bits);
        m_bitmap_width = width;
    }
    std::memset(m_bits, 0, static_cast<std::size_t>(m_bitmap_width) * 4 * height);
    if (!ExtTextOutW(m_dc, m_margin, 0, 0, nullptr, &c, 1, nullptr))
        return false;
    // GDI may batch its drawing; without the flush the pixels could be read before the text is in
    // them.
    GdiFlush();
    coverage.assign(static_cast<std::size_t>(width) * height, 0);
    // The source rows are as long as the bitmap is wide, the target rows only as long as the cell.
    // Byte 2 of a pixel is red, which is the coverage for white text on black.
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            coverage[y * width + x] = m_bits[(static_cast<std::size_t>(y) * m_bitmap_width + x) * 4 + 2];
    return true;
}

// Puts a rendered cell on a page, opening a new page when the last is full.
bool Font::store(Glyph& glyph, const std::vector<BYTE>& coverage)
{
    const LONG height = m_metrics.tmHeight;
    const LONG side = static_cast<LONG>(m_page_side);
    if (glyph.width > side)
        return false;
    // One texel stays free between cells and between rows. On a page of 256, cells 18 wide start
    // at 0, 19 and so on up to 228; the next would run from 247 to 265, so it starts a new row.
    if (m_pen_x + glyph.width > side) {
        m_pen_x = 0;
        m_pen_y += height + 1;
    }
    if (m_pages.empty() || m_pen_y + height > side) {
        IDirect3DTexture8* page = nullptr;
        if (FAILED(m_device->CreateTexture(m_page_side, m_page_side, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &page)))
            return false;
        m_pages.push_back(ComPtr<IDirect3DTexture8>::adopt(page));
        m_pen_x = 0;
        m_pen_y = 0;
    }
    IDirect3DTexture8* page = m_pages.back().get();
    // Only the cell is locked, so pBits points at its top left texel and the loops count from
    // zero.
    const RECT cell { m_pen_x, m_pen_y, m_pen_x + glyph.width, m_pen_y + height };
    D3DLOCKED_RECT locked {};
    if (FAILED(page->LockRect(0, &locked, &cell, 0)))
        return false;
    for (LONG y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
        // The colour is white even where nothing is covered: a coverage of 0x80 becomes
        // 0x80FFFFFF. The text's colour comes from the vertices.
        for (LONG x = 0; x < glyph.width; ++x)
            row[x] = (static_cast<DWORD>(coverage[y * glyph.width + x]) << 24) | 0x00FFFFFF;
    }
    page->UnlockRect(0);
    // Set only once the texels are written, so a failure above leaves the glyph at k_no_page.
    glyph.page = static_cast<UINT>(m_pages.size() - 1);
    glyph.x = m_pen_x;
    glyph.y = m_pen_y;
    m_pen_x += glyph.width + 1;
    return true;
}

const Font::Glyph& Font::glyph(wchar_t c)
{
    auto it = m_glyphs.find(c);
    if (it != m_glyphs.end())
        return it->second;
    // The entry is made before anything can fail, so a character that can't be measured or
    // rendered is remembered too and not tried again on each draw.
    Glyph& g = m_glyphs[c];
    SIZE size {};
    if (!GetTextExtentPoint32W(m_dc, &c, 1, &size))
        return g;
    g.advance = size.cx;
    g.width = size.cx + 2 * m_margin;
    std::vector<BYTE> coverage;
    if (!render(c, g.width, coverage))
        return g;
    // Blank characters such as the space take no room on a page; their advance is already set.
    if (std::any_of(coverage.begin(), coverage.end(), [](BYTE b) { return b != 0; }))
        store(g, coverage);
    return g;
}

void Font::drop_states()
{
    if (m_drawing_states)
        m_device->DeleteStateBlock(m_drawing_states);
    if (m_saved_states)
        m_device->DeleteStateBlock(m_saved_states);
    m_drawing_states = m_saved_states = 0;
}

// Records the states of a draw twice: once with the values it draws with, and
// once as the set of states to keep for the caller.
bool Font::prepare_states()
{
    if (m_drawing_states && m_saved_states)
        return true;
    drop_states();
    IDirect3DDevice8* d = m_device.get();
    // Both blocks are recorded from this one list, so what draw changes through the first is also
    // held for the caller in the second. The values recorded in the second don't matter, since
    // CaptureStateBlock overwrites them before use.
    auto record = [&](DWORD& token) {
        if (FAILED(d->BeginStateBlock()))
            return false;
        d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
        d->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
        d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        d->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                      D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
        // White texels times the vertex colour give the text's colour, and coverage times that
        // colour's alpha gives the opacity to blend with.
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
        d->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
        d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
        d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        // The null texture only brings stage 0's texture into the block; draw binds a page after
        // applying it.
        d->SetTexture(0, nullptr);
        d->SetVertexShader(k_glyph_fvf);
        // Drawing from memory unbinds the streams; the caller gets them back.
        d->SetStreamSource(0, nullptr, 0);
        d->SetIndices(nullptr, 0);
        return SUCCEEDED(d->EndStateBlock(&token));
    };
    if (!record(m_drawing_states) || !record(m_saved_states)) {
        drop_states();
        return false;
    }
    return true;
}

void Font::draw(const std::vector<Placed>& placed, const RECT* clip, D3DCOLOR color)
{
    const LONG height = m_metrics.tmHeight;
    const float side = static_cast<float>(m_page_side);
    // One list per page keeps it to one texture change and one draw call each. The page count is
    // settled here, as DrawTextW fetches its glyphs before it calls draw.
    std::vector<std::vector<GlyphVertex>> quads(m_pages.size());
    for (const Placed& p : placed) {
        const Glyph& g = *p.glyph;
        if (g.page == k_no_page)
            continue;
        RECT area { p.x - m_margin, p.y, p.x - m_margin + g.width, p.y + height };
        // Clipping cuts the quad here and moves the texture coordinates along. With the pen at 10,
        // a margin of 5 and a clip edge at 8, area.left goes from 5 to 8 and u0 becomes g.x + 3.
        if (clip) {
            area.left = std::max(area.left, clip->left);
            area.top = std::max(area.top, clip->top);
            area.right = std::min(area.right, clip->right);
            area.bottom = std::min(area.bottom, clip->bottom);
            if (area.left >= area.right || area.top >= area.bottom)
                continue;
        }
        // Texels map one to one onto pixels: texel edges on pixel edges,
        // which Direct3D puts half a pixel before the pixel centres.
        const LONG u0 = g.x + area.left - (p.x - m_margin), v0 = g.y + area.top - p.y;
        const float l = area.left - 0.5f, t = area.top - 0.5f, r = area.right - 0.5f, b = area.bottom - 0.5f;
        const float ul = u0 / side, vt = v0 / side;
        const float ur = (u0 + area.right - area.left) / side, vb = (v0 + area.bottom - area.top) / side;
        const GlyphVertex corners[4] = {
            { l, t, 0.0f, 1.0f, color, ul, vt },
            { r, t, 0.0f, 1.0f, color, ur, vt },
            { l, b, 0.0f, 1.0f, color, ul, vb },
            { r, b, 0.0f, 1.0f, color, ur, vb },
        };
        auto& list = quads[g.page];
        for (int i : { 0, 1, 2, 2, 1, 3 })
            list.push_back(corners[i]);
    }
    // With nothing visible the device is left untouched.
    if (std::all_of(quads.begin(), quads.end(), [](const auto& list) { return list.empty(); }))
        return;
    if (!prepare_states())
        return;
    // Takes the caller's current values. This has to come before the drawing states are applied,
    // or those would be what gets restored.
    if (FAILED(m_device->CaptureStateBlock(m_saved_states))) {
        // The device dropped its state blocks (a Reset does): record anew.
        drop_states();
        if (!prepare_states() || FAILED(m_device->CaptureStateBlock(m_saved_states)))
            return;
    }
    m_device->ApplyStateBlock(m_drawing_states);
    for (std::size_t page = 0; page < quads.size(); ++page) {
        if (quads[page].empty())
            continue;
        m_device->SetTexture(0, m_pages[page].get());
        m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(quads[page].size() / 3), quads[page].data(),
                                  sizeof(GlyphVertex));
    }
    // Also brings back the texture, vertex shader, stream and indices that the drawing replaced.
    m_device->ApplyStateBlock(m_saved_states);
}

INT Font::DrawTextW(LPCWSTR text, INT count, RECT* rect, DWORD format, D3DCOLOR color)
{
    try {
        if (!text || !rect)
            return 0;
        // A negative count means the text ends at its null character; with a count given, no
        // terminator is needed.
        const std::size_t length = count < 0 ? std::wcslen(text) : static_cast<std::size_t>(count);
        const LONG line_height =
            m_metrics.tmHeight + ((format & DT_EXTERNALLEADING) ? m_metrics.tmExternalLeading : 0);
        std::vector<Placed> placed;
        placed.reserve(length);
        LONG x = rect->left, y = rect->top, widest = 0, lines = length ? 1 : 0;
        for (std::size_t i = 0; i < length; ++i) {
            const wchar_t c = text[i];
            // A carriage return with a line feed is one break, and either alone is one too. A
            // break at the very end adds no line: "a" and a break make one line, "a", a break and
            // "b" make two.
            if (c == L'\r' || c == L'\n') {
                if (c == L'\r' && i + 1 < length && text[i + 1] == L'\n')
                    ++i;
                widest = std::max(widest, x - rect->left);
                x = rect->left;
                y += line_height;
                if (i + 1 < length)
                    ++lines;
                continue;
            }
            const Glyph& g = glyph(c);
            placed.push_back({ &g, x, y });
            x += g.advance;
        }
        widest = std::max(widest, x - rect->left);
        const LONG height = lines * line_height;
        // Measuring has already rendered and cached the glyphs, so a later draw of the same text
        // finds them ready. The rectangle keeps its top left corner.
        if (format & DT_CALCRECT) {
            rect->right = rect->left + widest;
            rect->bottom = rect->top + height;
            return height;
        }
        draw(placed, (format & DT_NOCLIP) ? nullptr : rect, color);
        return height;
    } catch (...) {
        // A failed allocation in the vectors or the glyph map ends here as a height of 0, so that
        // no exception leaves the interface.
        return 0;
    }
}

}

}

extern "C" HRESULT D3DXCreateFont(IDirect3DDevice8* device, HFONT font, ID3DXFont** result)
{
    // Keeps C++ exceptions from crossing the C entry point.
    try {
        return d3d8::Font::create(device, font, result);
    } catch (...) {
        return E_FAIL;
    }
}
