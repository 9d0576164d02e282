/*
 * Checks a D3DX font against GDI, using one GDI font as the source of both. The fixture turns that
 * font into an ID3DXFont on the test device and selects it into a memory DC, so that measured
 * sizes and drawn pixels can be compared with what GDI reports for the same text. Drawing tests
 * clear the target, draw, then read the picture back through frame(). The remaining checks cover
 * clipping, blending, the caller's device states, device resets and a refused creation.
 */
#include "platform/d3d8/d3dx8core.h"
#include "platform/d3d8/tests/device_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

using namespace d3d8_test;

namespace {

class FontTest : public DeviceTest {
protected:
    // The base set-up comes first because D3DXCreateFont needs m_device. A failed assertion leaves
    // the later members null.
    void SetUp() override
    {
        DeviceTest::SetUp();
        LOGFONTA description {};
        // A negative height asks for 16-pixel characters without internal leading; a positive one
        // would size the whole cell.
        description.lfHeight = -16;
        description.lfWeight = FW_NORMAL;
        description.lfCharSet = DEFAULT_CHARSET;
        // Greyscale smoothing gives the three colour channels the same value, so gdi_coverage can
        // read just one of them.
        description.lfQuality = ANTIALIASED_QUALITY;
        std::strcpy(description.lfFaceName, "Arial");
        m_gdi_font = CreateFontIndirectA(&description);
        ASSERT_NE(m_gdi_font, nullptr);
        ASSERT_EQ(D3DXCreateFont(m_device, m_gdi_font, &m_font), D3D_OK);
        ASSERT_NE(m_font, nullptr);
        m_dc = CreateCompatibleDC(nullptr);
        // Metrics, widths and reference pictures all come from whatever font this DC has selected,
        // so it must be the one the D3DX font was made from.
        SelectObject(m_dc, m_gdi_font);
        ASSERT_TRUE(GetTextMetricsA(m_dc, &m_metrics));
    }

    void TearDown() override
    {
        // Null when set-up stopped early or when a test has released the font itself. Otherwise
        // this must be the last reference, so a leaked one shows up as a non-zero count.
        if (m_font) {
            EXPECT_EQ(m_font->Release(), 0u);
        }
        // The DC goes before the font, since GDI objects should not be deleted while still
        // selected into a DC. The device goes last, after the D3DX font that holds a reference to
        // it.
        DeleteDC(m_dc);
        DeleteObject(m_gdi_font);
        DeviceTest::TearDown();
    }

    // Passes the length explicitly and uses the DC's default mapping, where one logical unit is
    // one pixel, so the result compares directly with rectangle coordinates.
    LONG width_of(const std::wstring& text)
    {
        SIZE size {};
        EXPECT_TRUE(GetTextExtentPoint32W(m_dc, text.c_str(), static_cast<int>(text.size()), &size));
        return size.cx;
    }

    /// What GDI draws of the text in white on black at (x, y): the coverage
    /// of every pixel of a back-buffer-sized picture.
    std::vector<int> gdi_coverage(const std::wstring& text, int x, int y)
    {
        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = k_width;
        // A negative height makes the bitmap top-down, so index y * k_width + x names the same
        // pixel here as in a frame.
        info.bmiHeader.biHeight = -static_cast<LONG>(k_height);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(m_dc, bitmap);
        std::memset(bits, 0, k_width * k_height * 4);
        SetTextColor(m_dc, RGB(255, 255, 255));
        SetBkMode(m_dc, TRANSPARENT);
        ExtTextOutW(m_dc, x, y, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()), nullptr);
        // GDI may batch drawing calls; without the flush the bits could be read before the text is
        // in them.
        GdiFlush();
        std::vector<int> coverage(k_width * k_height);
        // Pixels are stored as blue, green, red, unused, so offset 2 is red. White on black makes
        // that byte the coverage, from 0 to 255.
        for (UINT i = 0; i < k_width * k_height; ++i)
            coverage[i] = static_cast<BYTE*>(bits)[i * 4 + 2];
        // The bitmap has to leave the DC before it can be deleted.
        SelectObject(m_dc, old);
        DeleteObject(bitmap);
        return coverage;
    }

    // Clears the colour target only; a test that depends on depth clears that itself. The
    // assertion ends this helper, not the test that called it.
    void clear(D3DCOLOR color)
    {
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
    }

    // Owned by the fixture. A test that deletes it early sets it to null.
    HFONT m_gdi_font = nullptr;
    ID3DXFont* m_font = nullptr;
    HDC m_dc = nullptr;
    TEXTMETRICA m_metrics {};
};

// Counts pixels that are not black, ignoring alpha, in columns from_x and beyond. The column is
// the index modulo k_width, so from_x = 14 skips columns 0 to 13 of every row.
int lit_pixels(const std::vector<D3DCOLOR>& pixels, LONG from_x = 0)
{
    int lit = 0;
    for (UINT i = 0; i < pixels.size(); ++i)
        if (static_cast<LONG>(i % k_width) >= from_x && (pixels[i] & 0x00FFFFFF) != 0)
            ++lit;
    return lit;
}

}

TEST_F(FontTest, MeasuresTextAsGdiLaysItOut)
{
    // With no external leading the DT_EXTERNALLEADING cases would expect the same heights as the
    // plain ones and prove nothing.
    ASSERT_GT(m_metrics.tmExternalLeading, 0);
    const LONG line = m_metrics.tmHeight, leading = m_metrics.tmExternalLeading;
    // A count of -1 means the text is null-terminated, while 3 measures just "Hel". Width is that
    // of the widest line, and "\r\n" is one break, not two. Leading is added once per line, and a
    // count of 0 yields no height at all.
    const struct {
        std::wstring text;
        INT count;
        DWORD format;
        LONG width, height;
    } cases[] = {
        { L"Hello", -1, DT_CALCRECT, width_of(L"Hello"), line },
        { L"Hello", 3, DT_CALCRECT, width_of(L"Hel"), line },
        { L"Hello", -1, DT_CALCRECT | DT_EXTERNALLEADING, width_of(L"Hello"), line + leading },
        { L"Hi\nthere", -1, DT_CALCRECT, width_of(L"there"), 2 * line },
        { L"Hi\r\nthere", -1, DT_CALCRECT | DT_EXTERNALLEADING, width_of(L"there"), 2 * (line + leading) },
        { L" ", 1, DT_CALCRECT | DT_NOCLIP, width_of(L" "), line },
        { L"Hello", 0, DT_CALCRECT, 0, 0 },
    };
    clear(D3DCOLOR_XRGB(0, 0, 0));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(testing::Message() << "case " << index);
        // Starts empty at a corner away from the origin, so the size must be added to it: a text
        // 30 wide has to give right = 35, with left and top unmoved.
        RECT rect { 5, 7, 5, 7 };
        EXPECT_EQ(m_font->DrawTextW(c.text.c_str(), c.count, &rect, c.format, 0xFF000000), c.height);
        EXPECT_EQ(rect.left, 5);
        EXPECT_EQ(rect.top, 7);
        EXPECT_EQ(rect.right, 5 + c.width);
        EXPECT_EQ(rect.bottom, 7 + c.height);
    }
    // Measuring draws nothing.
    EXPECT_EQ(lit_pixels(frame()), 0);
}

TEST_F(FontTest, DrawsTheGlyphsGdiDrawsAtTheRectanglesCorner)
{
    const std::wstring text = L"Hello, Ж!";
    clear(D3DCOLOR_XRGB(0, 0, 0));
    ASSERT_EQ(m_font->Begin(), D3D_OK);
    // The rectangle has no area; DT_NOCLIP lets the text show, and the corner alone places it.
    RECT rect { 4, 9, 4, 9 };
    EXPECT_EQ(m_font->DrawTextW(text.c_str(), -1, &rect, DT_NOCLIP, D3DCOLOR_XRGB(255, 255, 255)),
              m_metrics.tmHeight);
    ASSERT_EQ(m_font->End(), D3D_OK);
    const std::vector<int> expected = gdi_coverage(text, 4, 9);
    const std::vector<D3DCOLOR> pixels = frame();
    int lit = 0, worst = 0;
    for (UINT i = 0; i < pixels.size(); ++i) {
        const int red = (pixels[i] >> 16) & 0xFF, green = (pixels[i] >> 8) & 0xFF;
        // Keeps the largest difference over the whole picture, so stray pixels outside the glyphs
        // count as much as wrong ones inside.
        worst = std::max({ worst, std::abs(red - expected[i]), std::abs(green - expected[i]) });
        lit += expected[i] > 0;
    }
    // Guards against two blank pictures, which would agree perfectly. The limit of 3 below leaves
    // room for rounding in the blend.
    EXPECT_GT(lit, 50);
    EXPECT_LE(worst, 3);
}

// Six wide letters starting at x = 4 run well past x = 14. The right edge is exclusive, so a
// clipped draw may light column 13 but not 14. An empty rectangle shows nothing without DT_NOCLIP,
// yet the call still returns a positive height.
TEST_F(FontTest, ClipsToTheRectangleUnlessToldNotTo)
{
    const struct {
        RECT rect;
        DWORD format;
        bool inside;  // pixels lit left of x = 14
        bool outside; // pixels lit from x = 14 on
    } cases[] = {
        { { 4, 8, 4, 8 }, 0, false, false },
        { { 4, 8, 4, 8 }, DT_EXTERNALLEADING, false, false },
        { { 4, 8, 14, 40 }, 0, true, false },
        { { 4, 8, 14, 40 }, DT_NOCLIP, true, true },
        { { 4, 8, 4, 8 }, DT_NOCLIP | DT_EXTERNALLEADING, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "right " << c.rect.right << " format " << c.format);
        clear(D3DCOLOR_XRGB(0, 0, 0));
        RECT rect = c.rect;
        EXPECT_GT(m_font->DrawTextW(L"WWWWWW", -1, &rect, c.format, D3DCOLOR_XRGB(255, 255, 255)), 0);
        const std::vector<D3DCOLOR> pixels = frame();
        const int all = lit_pixels(pixels), right = lit_pixels(pixels, 14);
        // Subtracting the right part from the total leaves the pixels in columns 0 to 13.
        EXPECT_EQ(all - right > 0, c.inside);
        EXPECT_EQ(right > 0, c.outside);
    }
}

TEST_F(FontTest, BlendsItsColourAndLeavesTheCallersStates)
{
    // The caller's states: no blending, the texture's colour alone, a
    // texture, a vertex buffer and a vertex format of its own.
    IDirect3DTexture8* texture = this->texture(1, 1, { D3DCOLOR_XRGB(0, 255, 0) });
    ASSERT_NE(texture, nullptr);
    IDirect3DVertexBuffer8* buffer = nullptr;
    ASSERT_EQ(m_device->CreateVertexBuffer(4 * sizeof(ScreenVertex), 0, k_screen_fvf, D3DPOOL_MANAGED, &buffer),
              D3D_OK);
    ScreenVertex quad[4];
    screen_rectangle(quad, 40, 40, 60, 60, D3DCOLOR_XRGB(255, 255, 255));
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, quad, sizeof quad);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, texture), D3D_OK);
    ASSERT_EQ(m_device->SetStreamSource(0, buffer, sizeof(ScreenVertex)), D3D_OK);
    // Direct3D 8 takes a vertex format code through SetVertexShader, and GetVertexShader hands the
    // same code back below.
    ASSERT_EQ(m_device->SetVertexShader(k_screen_fvf), D3D_OK);

    clear(D3DCOLOR_XRGB(0, 0, 255));
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    RECT rect { 2, 2, 2, 2 };
    EXPECT_GT(m_font->DrawTextW(L"HHHH", -1, &rect, DT_NOCLIP, D3DCOLOR_ARGB(0x80, 255, 0, 0)), 0);
    // Nothing is set again between the text and this draw, so the quad depends on the font having
    // put back the stream, format, texture and stage states.
    ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);

    const std::vector<int> coverage = gdi_coverage(L"HHHH", 2, 2);
    const std::vector<D3DCOLOR> pixels = frame();
    int solid = 0;
    for (UINT i = 0; i < pixels.size(); ++i) {
        // Only fully covered pixels have an exactly predictable blend; glyph edges are skipped.
        if (coverage[i] != 255)
            continue;
        ++solid;
        // Alpha 0x80 is 128 of 255: red becomes 255 * 128 / 255 = 0x80, and the blue background
        // keeps 255 * 127 / 255 = 0x7F.
        EXPECT_TRUE(near_color(pixels[i], D3DCOLOR_XRGB(0x80, 0, 0x7F), 2)) << std::hex << pixels[i];
    }
    EXPECT_GT(solid, 20);
    EXPECT_EQ(pixel(pixels, 1, 40), D3DCOLOR_XRGB(0, 0, 255));
    EXPECT_EQ(pixel(pixels, 50, 50), D3DCOLOR_XRGB(0, 255, 0));

    DWORD value = 0;
    m_device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(FALSE));
    m_device->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DZB_TRUE));
    m_device->GetTextureStageState(0, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_SELECTARG1));
    m_device->GetVertexShader(&value);
    EXPECT_EQ(value, k_screen_fvf);
    // GetTexture and GetStreamSource add a reference to what they return, hence the releases after
    // the comparisons.
    IDirect3DBaseTexture8* bound = nullptr;
    m_device->GetTexture(0, &bound);
    EXPECT_EQ(bound, texture);
    if (bound)
        bound->Release();
    IDirect3DVertexBuffer8* stream = nullptr;
    UINT stride = 0;
    m_device->GetStreamSource(0, &stream, &stride);
    EXPECT_EQ(stream, buffer);
    EXPECT_EQ(stride, sizeof(ScreenVertex));
    if (stream)
        stream->Release();

    // Unbinds both resources before the test gives up its own references.
    m_device->SetTexture(0, nullptr);
    m_device->SetStreamSource(0, nullptr, 0);
    buffer->Release();
    texture->Release();
}

TEST_F(FontTest, HoldsItsDeviceAndDrawsAfterAReset)
{
    // COM offers no way to read a count, so this adds a reference and returns what Release
    // reports, leaving the count as it was.
    auto references = [](IUnknown* object) {
        object->AddRef();
        return object->Release();
    };
    const ULONG with_font = references(m_device);
    IDirect3DDevice8* device = nullptr;
    ASSERT_EQ(m_font->GetDevice(&device), D3D_OK);
    EXPECT_EQ(device, m_device);
    device->Release();
    LOGFONTA description {};
    ASSERT_EQ(m_font->GetLogFont(&description), D3D_OK);
    EXPECT_EQ(description.lfHeight, -16);
    EXPECT_STREQ(description.lfFaceName, "Arial");

    // The caller may drop its GDI font at once.
    DeleteObject(m_gdi_font);
    // Keeps TearDown from deleting the same handle again.
    m_gdi_font = nullptr;

    RECT rect { 4, 4, 4, 4 };
    clear(D3DCOLOR_XRGB(0, 0, 0));
    EXPECT_GT(m_font->DrawTextW(L"Hi", -1, &rect, DT_NOCLIP, D3DCOLOR_XRGB(255, 255, 255)), 0);
    const int before = lit_pixels(frame());
    EXPECT_GT(before, 10);

    ASSERT_EQ(KavD3D8LoseDevice(m_device), D3D_OK);
    // The font is told of the loss before Reset and of the recovery after it. The same text must
    // then light exactly as many pixels as before.
    ASSERT_EQ(m_font->OnLostDevice(), D3D_OK);
    ASSERT_EQ(KavD3D8AllowReset(m_device), D3D_OK);
    D3DPRESENT_PARAMETERS p = windowed_parameters();
    ASSERT_EQ(m_device->Reset(&p), D3D_OK);
    ASSERT_EQ(m_font->OnResetDevice(), D3D_OK);
    clear(D3DCOLOR_XRGB(0, 0, 0));
    EXPECT_GT(m_font->DrawTextW(L"Hi", -1, &rect, DT_NOCLIP, D3DCOLOR_XRGB(255, 255, 255)), 0);
    EXPECT_EQ(lit_pixels(frame()), before);

    // A Reset without the font being told drops its state blocks too.
    ASSERT_EQ(m_device->Reset(&p), D3D_OK);
    clear(D3DCOLOR_XRGB(0, 0, 0));
    EXPECT_GT(m_font->DrawTextW(L"Hi", -1, &rect, DT_NOCLIP, D3DCOLOR_XRGB(255, 255, 255)), 0);
    EXPECT_EQ(lit_pixels(frame()), before);

    // Released here rather than in TearDown so the device count can be checked: it must fall by
    // exactly the one reference the font held.
    m_font->Release();
    m_font = nullptr;
    EXPECT_EQ(references(m_device), with_font - 1);
}

TEST(FontCreation, RejectsWhatIsNoFont)
{
    // Starts as a non-null value so that the null check proves the failed call wrote to the output
    // pointer.
    ID3DXFont* font = reinterpret_cast<ID3DXFont*>(1);
    EXPECT_EQ(D3DXCreateFont(nullptr, nullptr, &font), D3DERR_INVALIDCALL);
    EXPECT_EQ(font, nullptr);
}
