/*
 * Compares the device's fonts with what GDI reports for the same description, then checks text
 * extents, the pixels that text leaves in the back buffer, and which fonts the shared cache keeps.
 * Most tests use the fixture's device on the test thread. The cache test needs more: only fonts
 * created on a render thread are cached, so it starts a second manager with its own device and
 * sends the creation calls to that worker. The cache is static and outlives devices, so that test
 * empties it at both ends.
 */
#include "src/zel/3d/driver/direct3d/d3d8_font.h"
#include "src/zel/color.h"
#include "src/zel/font.h"
#include "src/zel/tests/d3d8_fixture.h"

#include <gtest/gtest.h>

#include <map>


namespace {

using namespace zel;
using zel::test::D3D8DeviceTest;
using zel::test::RunnerRenderMng;

logical_font face(double pixels, const unit& weight = logical_font::fw_normal, long style = 0)
{
    // The size ends up as a negative lfHeight, which asks GDI for a character height without
    // internal leading. The cell height a font then reports differs from the number given here.
    return logical_font(unit(pixels, unit_pixels), L"DejaVu Sans", weight, style);
}

long lit_pixels(const std::vector<D3DCOLOR>& pixels, long x1, long x2)
{
    long count = 0;
    // Counts the columns from x1 up to but not including x2, over all rows. The mask drops the
    // alpha byte, so black counts as unlit whatever its alpha. The index assumes a frame k_width
    // wide.
    for (long y = 0; y < zel::test::k_height; ++y)
        for (long x = x1; x < x2; ++x)
            count += (pixels[static_cast<std::size_t>(y * zel::test::k_width + x)] & 0xFFFFFF) != 0;
    return count;
}

TEST_F(D3D8DeviceTest, FontsTakeTheirMetricsFromTheGdiFont)
{
    std::shared_ptr<Font> font = device->create_font(face(16));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->face(), L"DejaVu Sans");
    EXPECT_GT(font->get_height(), 14);
    EXPECT_EQ(font->get_height(), font->get_ascent() + font->get_descent());

    struct Case {
        logical_font description;
        LONG weight;
        LONG height;
        BYTE italic, underline, strikeout;
    };
    // A weight in unit_factor scales the normal 400, so 1.5 gives 600, while one in unit_pixels is
    // taken as it is. The height comes out negative for either sign: 16 gives -16 and -20 stays
    // -20.
    const Case cases[] = {
        { face(16, logical_font::fw_bold), 700, -16, 0, 0, 0 },
        { face(16, unit(1.5, unit_factor)), 600, -16, 0, 0, 0 },
        { face(16, unit(300, unit_pixels), logical_font::italic | logical_font::strikeout), 300, -16, 1, 0, 1 },
        { logical_font(unit(-20, unit_pixels), L"DejaVu Sans", logical_font::fw_normal, logical_font::underline),
            400, -20, 0, 1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        std::shared_ptr<Font> made = device->create_font(c.description);
        ASSERT_TRUE(made);
        const LOGFONTA& log_font = static_cast<d3d8::D3D8Font&>(*made).log_font();
        EXPECT_EQ(log_font.lfWeight, c.weight);
        EXPECT_EQ(log_font.lfHeight, c.height);
        EXPECT_EQ(log_font.lfItalic, c.italic);
        EXPECT_EQ(log_font.lfUnderline, c.underline);
        EXPECT_EQ(log_font.lfStrikeOut, c.strikeout);
        EXPECT_EQ(log_font.lfQuality, ANTIALIASED_QUALITY);
    }
    // Points go through the display's pixels per inch.
    std::shared_ptr<Font> points = device->create_font(logical_font(unit(12, unit_points), L"DejaVu Sans",
        logical_font::fw_normal, 0));
    ASSERT_TRUE(points);
    // Multiplying first matters in whole numbers: at 96 pixels per inch, 12 * 96 / 72 is 16,
    // whereas 12 / 72 would already be 0.
    EXPECT_EQ(static_cast<d3d8::D3D8Font&>(*points).log_font().lfHeight, -(12 * device->ppi_y() / 72));
}

TEST_F(D3D8DeviceTest, KerningPairsAreTheGdiFontsNonZeroOnes)
{
    std::shared_ptr<Font> font = device->create_font(face(40));
    ASSERT_TRUE(font);
    std::vector<KERNINGPAIR> pairs;
    {
        HDC dc = CreateCompatibleDC(nullptr);
        // Built from the device font's own LOGFONT, so GDI picks the same font and its pairs can
        // serve as the expected values.
        HFONT gdi_font = CreateFontIndirectA(&static_cast<d3d8::D3D8Font&>(*font).log_font());
        HGDIOBJ previous = SelectObject(dc, gdi_font);
        // Without a buffer the call returns only the number of pairs; the second call fills the
        // vector, which is then cut to the number actually copied.
        pairs.resize(GetKerningPairsW(dc, 0, nullptr));
        pairs.resize(GetKerningPairsW(dc, static_cast<DWORD>(pairs.size()), pairs.data()));
        // The old font goes back first, because a font must not be deleted while it is selected
        // into a device context.
        SelectObject(dc, previous);
        DeleteObject(gdi_font);
        DeleteDC(dc);
    }
    ASSERT_FALSE(pairs.empty());
    std::map<std::pair<wchar_t, wchar_t>, long> amounts;
    for (const KERNINGPAIR& pair : pairs)
        amounts[{ static_cast<wchar_t>(pair.wFirst), static_cast<wchar_t>(pair.wSecond) }] = pair.iKernAmount;
    long kerned = 0;
    for (const auto& [key, amount] : amounts) {
        SCOPED_TRACE(testing::Message() << int(key.first) << " " << int(key.second));
        EXPECT_EQ(device->get_kerning_pair(key.first, key.second, font), amount);
        // The font's own lookup has to agree with the device's for each pair.
        EXPECT_EQ(font->kerning(key.first, key.second, device.get()), amount);
        kerned += amount != 0;
        // A neighbour the font does not kern gives 0, not the amount of the pair next to it.
        const std::pair<wchar_t, wchar_t> next { key.first, static_cast<wchar_t>(key.second + 1) };
        if (!amounts.count(next)) {
            EXPECT_EQ(device->get_kerning_pair(next.first, next.second, font), 0);
        }
    }
    // Guards against an empty proof: if all amounts were 0, a lookup that returned 0 for
    // everything would pass the loop above.
    EXPECT_GT(kerned, 0);
    // Past the last kerned first character nothing is kerned.
    EXPECT_EQ(device->get_kerning_pair(L'\xFFFF', L'A', font), 0);
}

TEST_F(D3D8DeviceTest, TextIsMeasuredWithAndWithoutTheExternalLeading)
{
    std::shared_ptr<Font> font = device->create_font(face(16));
    ASSERT_TRUE(font);
    // A length of -1 measures up to the terminating zero, here the same five characters.
    EXPECT_EQ(device->calc_text(L"Hello", 5, font), device->calc_text(L"Hello", -1, font));
    const std::pair<long, long> size = device->calc_text(L"Hello", 5, font);
    EXPECT_GT(size.first, 20);
    EXPECT_EQ(size.second, font->get_height());
    const std::pair<long, long> longer = device->calc_text(L"Hello, world", -1, font);
    EXPECT_GT(longer.first, size.first);
    // The font's own measure gives the same width, but the full height instead of the plain one
    // calc_text uses.
    EXPECT_EQ(font->measure(L"Hello", 5), std::make_pair(size.first, font->get_full_height()));

    // Null text, an empty string and a length of 0 each measure as nothing, even with a valid
    // font.
    for (const auto& [text, length] : { std::pair<const wchar_t*, long> { nullptr, 3 }, { L"", -1 }, { L"abc", 0 } }) {
        EXPECT_EQ(device->calc_text(text, length, font), std::make_pair(0L, 0L));
        EXPECT_EQ(font->measure(text, length), std::make_pair(0L, 0L));
    }
    // Without a font argument the selected one measures; without either, nothing does.
    EXPECT_EQ(device->calc_text(L"Hello", 5, nullptr), std::make_pair(0L, 0L));
    // select_font returns the font selected before: nothing on this first call, then font when it
    // is deselected below. The kerning query after that has neither an argument nor a selected
    // font and so gives 0.
    EXPECT_FALSE(device->select_font(font));
    EXPECT_EQ(device->get_font(), font);
    EXPECT_EQ(device->calc_text(L"Hello", 5, nullptr), size);
    EXPECT_EQ(device->select_font(nullptr), font);
    EXPECT_EQ(device->get_kerning_pair(L'A', L'V', nullptr), 0);
    EXPECT_EQ(device->get_kerning_pair(L'\x4E00', L'\x4E01', font), 0);
}

TEST_F(D3D8DeviceTest, TextIsDrawnOnlyInsideAScene)
{
    std::shared_ptr<Font> font = device->create_font(face(20, logical_font::fw_bold));
    ASSERT_TRUE(font);
    // The components are alpha, red, green, blue, the order in which the drawn pixels are compared
    // further down.
    ColorT yellow(255, 255, 255, 0);

    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    device->render_text(L"WW", -1, 4, 4, &yellow, font);
    EXPECT_EQ(lit_pixels(frame(), 0, 64), 0);

    ASSERT_TRUE(device->begin_scene());
    device->begin_2D_mode();
    device->render_text(L"WW", -1, 4, 4, &yellow, font);
    device->end_scene();
    // Read before end_frame, so the check does not depend on what the back buffer holds once the
    // frame is finished.
    std::vector<D3DCOLOR> pixels = frame();
    EXPECT_GT(lit_pixels(pixels, 0, 64), 20);
    // Smoothed edges blend with the background, so a count of lit pixels says nothing about
    // colour; at least one pixel must be the pure text colour.
    bool yellow_seen = false;
    for (D3DCOLOR p : pixels)
        yellow_seen = yellow_seen || p == D3DCOLOR_ARGB(255, 255, 255, 0);
    EXPECT_TRUE(yellow_seen);
    // Nothing left of the text's start.
    EXPECT_EQ(lit_pixels(pixels, 0, 3), 0);
    device->end_frame();

    // A character too near the left edge for its leading space lands at the edge.
    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    ASSERT_TRUE(device->begin_scene());
    // The null colour must still give visible pixels, as the count below requires.
    device->render_char(L'M', 1, 4, nullptr, font);
    device->end_scene();
    pixels = frame();
    EXPECT_GT(lit_pixels(pixels, 0, 20), 10);
    device->end_frame();

    // A bound vertex buffer makes the next text select its font again.
    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    ASSERT_TRUE(device->begin_scene());
    device->set_vertex(0, device->create_vertexbuffer(0x122, 4, 0));
    device->render_text(L"WW", -1, 4, 4, &yellow, font);
    // Drawing leaves its font selected, which is why the test deselects it at the end.
    EXPECT_EQ(device->get_font(), font);
    device->end_scene();
    EXPECT_GT(lit_pixels(frame(), 0, 64), 20);
    device->end_frame();
    device->select_font(nullptr);
}

TEST_F(D3D8DeviceTest, AFontDrawsItsTextFromThePointItIsGiven)
{
    std::shared_ptr<Font> font = device->create_font(face(20, logical_font::fw_bold));
    ASSERT_TRUE(font);
    ColorT yellow(255, 255, 255, 0);

    ASSERT_TRUE(device->begin_frame(false, 0, 0, 0, 0));
    ASSERT_TRUE(device->begin_scene());
    device->begin_2D_mode();
    // The call names no device, yet the text must appear in this one's back buffer. It starts at
    // column 10; columns 0 to 8 must stay dark, and column 9 is left unchecked for smoothing.
    font->draw_text(L"WW", 10, 4, &yellow);
    device->end_scene();
    std::vector<D3DCOLOR> pixels = frame();
    EXPECT_GT(lit_pixels(pixels, 10, 64), 20);
    EXPECT_EQ(lit_pixels(pixels, 0, 9), 0);
    device->end_frame();
}

TEST_F(D3D8DeviceTest, TheFontCacheKeepsRenderThreadFontsAndGrowsWhenAllAreHeld)
{
    d3d8::D3D8Device::clear_font_cache();
    // Fonts made on other threads are not cached.
    EXPECT_NE(device->create_font(face(11)), device->create_font(face(11)));
    EXPECT_EQ(d3d8::D3D8Device::font_cache_size().first, 0u);

    auto runner = std::shared_ptr<RunnerRenderMng>(new RunnerRenderMng);
    runner->set_mode(zel::test::windowed_mode());
    runner->set_fps(200);
    ASSERT_TRUE(runner->create_device(L"Direct3D8"));
    std::shared_ptr<RenderDevice> render_device = runner->get_device();
    ASSERT_TRUE(render_device->set_display(nullptr, zel::test::windowed_mode()));
    kav::ThreadOfControl::start(runner, true);
    runner->pause(false, false);
    // Waits for each result, so the locals captured by reference are still there while the worker
    // uses them, and the fonts enter the cache in the order written here.
    auto on_render_thread = [&](auto function) {
        auto result = runner->run(function);
        EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return result.get();
    };

    // Descriptions that differ only in their masks give the same font.
    logical_font first = face(12);
    logical_font masked = first;
    masked.mask = 0;
    std::shared_ptr<Font> a = on_render_thread([&] { return render_device->create_font(first); });
    std::shared_ptr<Font> b = on_render_thread([&] { return render_device->create_font(masked); });
    EXPECT_EQ(a, b);
    // The pair is the number of cached fonts and the capacity: one font, as both descriptions
    // share it, with room for twelve.
    EXPECT_EQ(d3d8::D3D8Device::font_cache_size(), std::make_pair(std::size_t(1), std::size_t(12)));
    // Other threads find the cached font.
    EXPECT_EQ(render_device->create_font(first), a);

    // Twelve fonts of which only the oldest is held: the thirteenth drops two.
    std::vector<std::shared_ptr<Font>> held { a };
    // Eleven sizes, 13 to 23, join the font of size 12 and fill the cache. Their results are
    // discarded, so the cache alone holds them.
    for (int size = 13; size < 24; ++size)
        on_render_thread([&] { return render_device->create_font(face(size)); });
    EXPECT_EQ(d3d8::D3D8Device::font_cache_size().first, 12u);
    held.push_back(on_render_thread([&] { return render_device->create_font(face(30)); }));
    // 12 - 2 + 1 = 11 fonts, with the capacity unchanged because unheld fonts could make room.
    EXPECT_EQ(d3d8::D3D8Device::font_cache_size(), std::make_pair(std::size_t(11), std::size_t(12)));

    // All held: the cache grows by a third.
    for (int size = 40; static_cast<int>(held.size()) < 13; ++size)
        held.push_back(on_render_thread([&] { return render_device->create_font(face(size)); }));
    // The loop starts with two held fonts and adds sizes 40 to 50. Unheld fonts are dropped while
    // there are some; once twelve held ones fill the cache, the thirteenth raises the capacity to
    // 12 + 12 / 3 = 16.
    EXPECT_EQ(d3d8::D3D8Device::font_cache_size(), std::make_pair(std::size_t(13), std::size_t(16)));

    runner->pause(true, true);
    runner->terminate();
    runner.reset();
    d3d8::D3D8Device::clear_font_cache();
    // Clearing drops the cache's own references only; the fonts in held live on until the test
    // ends.
    EXPECT_EQ(d3d8::D3D8Device::font_cache_size().first, 0u);
}

}
