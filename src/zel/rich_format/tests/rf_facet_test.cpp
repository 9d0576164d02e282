/*
 * Exercises rfFacet on a live Direct3D 8 render loop: opening documents, scrolling, links, use
 * from two threads, a lost device, drawing modes and the clipboard. Each test builds its facet
 * with make, acts on it through on_render_thread or straight from its own thread, and compares
 * scroll positions, layout widths or pixels. The device and the texture manager are shared through
 * zelContext, so the test that swaps them puts them back at its end. For pixel tests, images
 * become rows of '#' and '.' that can be compared as text.
 */
#include "src/rtl/stream.h"
#include "src/tests/wait_until.h"
#include "src/zel/clipboard.h"
#include "src/zel/frag_texture.h"
#include "src/zel/html/html_parser.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/pixel_type.h"
#include "src/zel/rich_format/rf_cell.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_facet.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/tests/d3d8_fixture.h"
#include "src/zel/tests/test_device.h"

#include <chrono>
#include <string>
#include <thread>

namespace zel::test {
namespace {

std::shared_ptr<kav::Stream> html_stream(const std::string& html)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(html.data(), html.size());
    // The write has moved the position to the end of the data, and the reader has to start at the
    // beginning.
    stream->rseek(0, kav::seek_begin);
    return stream;
}

/// Twenty paragraphs, each one line of one word, with anchors at the third and fifteenth.
std::string long_document()
{
    // The links come before the first paragraph and so share the top line: one leads to an anchor
    // in this document, the other to another file.
    std::string html = "<html><head></head><body><a href=\"#p15\">jump</a> <a href=\"other.htm\">away</a>";
    for (int i = 1; i <= 20; ++i) {
        html += "<p>";
        if (i == 3 || i == 15)
            html += "<a name=\"p" + std::to_string(i) + "\"></a>";
        html += "line" + std::to_string(i) + "</p>";
    }
    return html + "</body></html>";
}

/// A running render loop on the Direct3D 8 device; facets are made and used on its thread.
class RichFacet : public D3D8DeviceTest {
public:
    template <class Function>
    auto on_render_thread(Function function)
    {
        // A wait of more than 20 seconds is reported, but get still blocks until the function has
        // run. The functions can therefore capture locals of a test by reference.
        auto result = runner->run(function);
        EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return result.get();
    }

    void SetUp() override
    {
        D3D8DeviceTest::SetUp();
        runner = std::shared_ptr<RunnerRenderMng>(new RunnerRenderMng);
        runner->set_mode(windowed_mode());
        runner->set_fps(100);
        // The device and its display are set up before the thread starts, so no frame runs without
        // them.
        ASSERT_TRUE(runner->create_device(L"Direct3D8"));
        ASSERT_TRUE(runner->get_device()->set_display(nullptr, windowed_mode()));
        kav::ThreadOfControl::start(runner, true);
        runner->pause(false, false);
    }

    void TearDown() override
    {
        // The facet is released on the thread that made it. This has to come first, while the loop
        // still takes jobs.
        on_render_thread([&] {
            facet.reset();
            return 0;
        });
        runner->pause(true, true);
        runner->terminate();
        runner.reset();
        D3D8DeviceTest::TearDown();
    }

    /// A facet of 200 x 100 pixels made on the render thread, showing html.
    void make(const std::string& html, long width = 200, long height = 100)
    {
        // The size is set before the document is opened, and update runs in the same job, so that
        // tests can read the scroll range as soon as make returns.
        on_render_thread([&] {
            facet = std::make_shared<rfFacet>(L"text");
            facet->set_size(width, height);
            facet->open(html_stream(html));
            facet->update(0);
            return 0;
        });
    }

    int position() { return facet->vertical().get_scroll_info().position; }

    std::shared_ptr<RunnerRenderMng> runner;
    std::shared_ptr<rfFacet> facet;
};

TEST_F(RichFacet, OpeningTextGivesAnEmptyDocumentAndGarbageKeepsTheStyle)
{
    make("<body>words</body>");
    // The call returns false, and yet the document shown before has been replaced by an empty one.
    EXPECT_FALSE(facet->open(L"plain", 5));
    EXPECT_EQ(facet->document()->get_text(), L"");

    auto style = std::make_shared<rf::Style>(*facet->get_style());
    style->font.face = L"Kept Face";
    facet->set_style(style);
    // More than the reader takes: it reads nothing.
    std::shared_ptr<kav::Stream> garbage = html_stream(std::string(html::max_document_size + 100, '\x01'));
    // The stream starts away from its beginning, so the position of 0 expected after open shows
    // that open itself moved it there.
    garbage->rseek(17, kav::seek_begin);
    EXPECT_TRUE(facet->open(garbage));
    EXPECT_EQ(garbage->rtell(), 0);
    EXPECT_EQ(facet->document()->get_text(), L"");
    EXPECT_EQ(facet->get_style()->font.face, L"Kept Face");
}

TEST_F(RichFacet, AShortDocumentDoesNotScroll)
{
    make("<body>short</body>");
    const scroll_info info = facet->vertical().get_scroll_info();
    EXPECT_EQ(info.maximum, 0);
    EXPECT_EQ(info.page, 0);
    // With nothing to scroll, each command from 0 to 7 returns false except track, which returns
    // true all the same.
    on_render_thread([&] {
        for (int command = 0; command <= 7; ++command)
            EXPECT_EQ(facet->vertical().do_scroll(command, 1), command == scroll_info::track) << command;
        return 0;
    });
    EXPECT_EQ(facet->mode(), rfFacet::texture_mode);
}

TEST_F(RichFacet, ScrollsByLinesAnchorsAndClicks)
{
    make(long_document());
    const scroll_info info = facet->vertical().get_scroll_info();
    ASSERT_GT(info.maximum, 3);
    EXPECT_EQ(info.page, 1);
    on_render_thread([&] {
        // A target past the end stops at the maximum, and a page down from there returns false
        // because it cannot move.
        EXPECT_TRUE(facet->vertical().do_scroll(scroll_info::set_position, 1000));
        EXPECT_EQ(position(), info.maximum);
        EXPECT_FALSE(facet->vertical().do_scroll(scroll_info::page_down, 1));
        EXPECT_TRUE(facet->vertical().do_scroll(scroll_info::top, 0));

        // A failed search returns false and leaves the position at the top.
        EXPECT_FALSE(facet->goto_anchor(L""));
        EXPECT_FALSE(facet->goto_anchor(nullptr));
        EXPECT_FALSE(facet->goto_anchor(L"nowhere"));
        EXPECT_EQ(position(), 0);
        EXPECT_TRUE(facet->goto_anchor(L"p3"));
        const int third = position();
        EXPECT_GT(third, 0);
        EXPECT_TRUE(facet->vertical().do_scroll(scroll_info::top, 0));

        // The links sit on the first line.
        const wchar_t* link = facet->get_link(2, 2);
        EXPECT_NE(link, nullptr);
        // EXPECT_NE does not stop the test, and a string cannot be built from a null pointer, so
        // null is replaced first.
        EXPECT_EQ(std::wstring(link ? link : L""), L"#p15");
        facet->on_click(2, 2);
        EXPECT_GT(position(), third);
        facet->vertical().do_scroll(scroll_info::top, 0);
        long away = 0;
        // The place of the second link depends on the font, so it is searched for pixel by pixel
        // along the first line. The pointer is tested first because get_link returns null where
        // there is no link.
        while (away < 200 && !(facet->get_link(away, 2) && std::wstring(facet->get_link(away, 2)) == L"other.htm"))
            ++away;
        EXPECT_LT(away, 200);
        // A link to another file does not scroll this document.
        facet->on_click(away, 2);
        EXPECT_EQ(position(), 0);
        EXPECT_EQ(facet->get_link(199, 99), nullptr);

        // Paging never lays out again: the layout stays the one made first.
        const long laid_out = facet->document()->laid_out_width();
        EXPECT_TRUE(facet->vertical().do_scroll(scroll_info::page_down, 1));
        EXPECT_GT(position(), 0);
        EXPECT_EQ(facet->document()->laid_out_width(), laid_out);
        return 0;
    });
}

TEST_F(RichFacet, CallsFromAnotherThreadWaitForTheRenderThreadOrLayOutWhileItIsPaused)
{
    make(long_document());
    // This thread is not the render thread: the facet hands its layout over.
    facet->on_size_change();
    EXPECT_GT(facet->get_media_height(), 100);
    EXPECT_EQ(facet->document()->laid_out_width(), 200);
    EXPECT_TRUE(facet->goto_anchor(L"p15"));
    const int here = position();
    // The same jump is made from the top on the render thread, and both threads have to arrive at
    // the same position.
    const int there = on_render_thread([&] {
        facet->vertical().do_scroll(scroll_info::top, 0);
        facet->goto_anchor(L"p15");
        return position();
    });
    EXPECT_EQ(here, there);

    // With the loop paused the call lays out on this thread, at once, and
    // the size is the one the render thread finds.
    const long height = facet->get_media_height();
    runner->pause(true, true);
    ASSERT_TRUE(runner->is_pause());
    facet->on_size_change();
    // The size change only drops the layout, which -1 marks. That can be checked here because no
    // frame runs in the meantime to lay out again.
    ASSERT_EQ(facet->document()->laid_out_width(), -1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(facet->get_media_height(), height);
    // The limit shows that the call did not wait for the paused loop, and the width of 200 below
    // shows that the layout was made all the same.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(facet->document()->laid_out_width(), 200);
    // The loop has to run again for TearDown, which releases the facet in a job.
    runner->pause(false, false);
}

TEST_F(RichFacet, OnlyTheRenderThreadTouchesTheDeviceAndALostDeviceLaysOutAgain)
{
    auto recording = std::make_shared<TestDevice>();
    recording->fixed_metrics = true;
    std::shared_ptr<RenderDevice> real;
    std::shared_ptr<TextureManager> textures;
    // The swap is made on the render thread, so no frame can see the new device together with the
    // old texture manager.
    on_render_thread([&] {
        real = std::exchange(zelContext::instance().device, recording);
        textures = std::exchange(zelContext::instance().texture_manager, nullptr);
        return 0;
    });
    make(long_document());
    const std::thread::id render_thread = on_render_thread([] { return std::this_thread::get_id(); });

    // These calls come from the test's own thread. The same three steps, an anchor, a page up and
    // a click, are then repeated on the render thread and must give the same positions.
    facet->on_size_change();
    EXPECT_GT(facet->get_media_height(), 100);
    EXPECT_TRUE(facet->goto_anchor(L"p15"));
    const int anchored = position();
    EXPECT_TRUE(facet->vertical().do_scroll(scroll_info::page_up, 1));
    const int paged = position();
    facet->on_click(2, 2);
    const int clicked = position();
    const std::vector<int> there = on_render_thread([&] {
        facet->vertical().do_scroll(scroll_info::top, 0);
        facet->goto_anchor(L"p15");
        std::vector<int> positions { position() };
        facet->vertical().do_scroll(scroll_info::page_up, 1);
        positions.push_back(position());
        facet->on_click(2, 2);
        positions.push_back(position());
        return positions;
    });
    EXPECT_EQ(std::vector<int>({ anchored, paged, clicked }), there);
    // Paging only redraws: no word is measured again.
    recording->take_calls();
    on_render_thread([&] {
        facet->vertical().do_scroll(scroll_info::top, 0);
        // Pages on until do_scroll returns false at the end of the document.
        while (facet->vertical().do_scroll(scroll_info::page_down, 1)) { }
        return 0;
    });
    EXPECT_GT(position(), 0);
    const std::vector<std::string> calls = recording->take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "calc_text"), 0);

    const std::vector<std::thread::id> threads = recording->font_and_target_threads();
    ASSERT_FALSE(threads.empty());
    // A single id means that no other thread used a font or a render target, although half of the
    // calls above were made from the test's thread.
    EXPECT_EQ(threads, std::vector<std::thread::id>({ render_thread }));

    on_render_thread([&] {
        // Both updates run in one job, so no frame of the loop comes between them. The first, with
        // the device lost, drops the layout; the second, with the device back, lays out again at
        // the same width.
        recording->lost = true;
        facet->update(0);
        EXPECT_EQ(facet->document()->laid_out_width(), -1);
        recording->lost = false;
        facet->update(0);
        EXPECT_EQ(facet->document()->laid_out_width(), 200);
        zelContext::instance().device = real;
        zelContext::instance().texture_manager = textures;
        return 0;
    });
}

TEST_F(RichFacet, StyleSizeAndModes)
{
    make("<body>one two three</body>");
    const long first = facet->get_media_width();
    auto style = std::make_shared<rf::Style>(*facet->get_style());
    style->font.size = unit(30, unit_pixels);
    on_render_thread([&] {
        // No update is called before the width is read, so get_media_width itself has to take the
        // new style into account.
        facet->set_style(style);
        EXPECT_GT(facet->get_media_width(), first);
        facet->set_size(200, 0);
        facet->update(0);
        EXPECT_EQ(facet->mode(), rfFacet::direct_mode);
        facet->open(L"", 0);
        // At 200 x 100 a document with text uses texture mode, as AShortDocumentDoesNotScroll
        // shows, so it is the empty document that keeps the facet in direct mode here.
        facet->set_size(200, 100);
        facet->update(0);
        EXPECT_EQ(facet->mode(), rfFacet::direct_mode);
        return 0;
    });
}

TEST_F(RichFacet, TextureModeDrawsIntoItsOwnTextureAndResizeDropsIt)
{
    make("<body>text</body>");
    // The texture is drawn by the per-frame update inside the frame's scene.
    kav::testing::wait_until([&] { return facet->texture_valid(); });
    ASSERT_TRUE(facet->texture_valid());
    on_render_thread([&] {
        EXPECT_TRUE(facet->get_texture());
        // The facet draws into a texture of its own, so a frag, if it has one, must be unused.
        EXPECT_FALSE(facet->get_frag() && facet->get_frag()->used());
        // The resize and its checks share one job, so no frame can draw a new texture before they
        // are done.
        facet->set_size(120, 60);
        EXPECT_FALSE(facet->get_texture());
        EXPECT_FALSE(facet->texture_valid());
        return 0;
    });
    // The next frames lay out and draw again at the new size.
    kav::testing::wait_until([&] { return facet->texture_valid(); });
    ASSERT_TRUE(facet->texture_valid());
    // This function returns nothing, unlike the others, because a fatal assertion leaves through a
    // plain return and needs a void function.
    on_render_thread([&] {
        ASSERT_TRUE(facet->get_texture());
        EXPECT_EQ(facet->get_texture()->real_width(), 120);
        EXPECT_EQ(facet->get_texture()->real_height(), 60);
        EXPECT_EQ(facet->document()->laid_out_width(), 120);
    });
}

/// Which pixels of each row are lit (any colour channel), as a text of '#' and '.'.
std::vector<std::string> lit_rows(const BitmapImage& image, long width, long height)
{
    std::vector<std::string> rows;
    for (long y = 0; y < height; ++y) {
        std::string row;
        // Pixels take four bytes, and the first three are joined with a bitwise or. The result is
        // at least the largest of them, so one channel of 61 lights a pixel, while 60, 60, 60
        // gives 60 and stays dark.
        const std::uint8_t* p = image.pixmap(y);
        for (long x = 0; x < width; ++x, p += 4)
            row += (p[0] | p[1] | p[2]) > 60 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

/// The lit rows of the facet's texture and of the whole document drawn straight
/// from its top, once the texture is valid; the facet is width x height.
std::pair<std::vector<std::string>, std::vector<std::string>> shown_and_direct(RichFacet& test, long width,
    long height)
{
    // The wait cannot move into the job below: frames draw the texture, and none can run while the
    // render thread is busy with a job.
    kav::testing::wait_until([&] { return test.facet->texture_valid(); });
    EXPECT_TRUE(test.facet->texture_valid());
    return test.on_render_thread([&] {
        std::shared_ptr<RenderDevice> device = zelContext::instance().device;
        std::shared_ptr<Texture> target = zelContext::instance().texture_manager->create(L"direct", width, height,
            pixel_a8r8g8b8, texture_2d, 1, 1, 1.0f, 0);
        EXPECT_TRUE(target);
        std::vector<std::string> drawn;
        // Without a target the rows stay empty, which the size checks of the callers then report.
        if (target) {
            EXPECT_TRUE(device->begin_scene());
            {
                // The inner scope ends the redirection before the scene ends and the target is
                // read back.
                render_target redirect(*device, target, 0, 0);
                device->begin_frame(true, 0, 0, 0, 0);
                device->set_state(RenderDevice::state_alpha_blend, 1);
                device->set_state(RenderDevice::state_alpha_mask, 1);
                // The band starts at the top of the document, whatever the facet's scroll position
                // is.
                test.facet->document()->render(*device, 0, 0, 0, height);
                device->set_state(RenderDevice::state_alpha_mask, 0);
                device->set_state(RenderDevice::state_alpha_blend, 0);
            }
            device->end_scene();
            drawn = lit_rows(*target->read_image(0, 0, width, height), width, height);
        }
        std::shared_ptr<Texture> texture = test.facet->get_texture();
        EXPECT_TRUE(texture);
        std::vector<std::string> in_texture;
        if (texture)
            in_texture = lit_rows(*texture->read_image(0, 0, width, height), width, height);
        return std::make_pair(in_texture, drawn);
    });
}

/// Whether the texture shows every row of the direct drawing one pixel lower; the count of lit pixels.
int expect_one_pixel_lower(const std::vector<std::string>& shown, const std::vector<std::string>& direct, long height)
{
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(height));
    EXPECT_EQ(direct.size(), static_cast<std::size_t>(height));
    // The expectations above do not stop the function, and the loop would read past the end of a
    // short picture.
    if (shown.size() != static_cast<std::size_t>(height) || direct.size() != static_cast<std::size_t>(height))
        return 0;
    int lit = 0;
    // The last direct row would fall below the texture, so it has no partner and is left out.
    for (long y = 0; y + 1 < height; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(shown[static_cast<std::size_t>(y + 1)], direct[static_cast<std::size_t>(y)]);
        // Counted so that the caller can tell matching text from two blank pictures that match as
        // well.
        lit += static_cast<int>(std::count(direct[static_cast<std::size_t>(y)].begin(),
            direct[static_cast<std::size_t>(y)].end(), '#'));
    }
    return lit;
}

TEST_F(RichFacet, TheTextureShowsTheDocumentOnePixelLowerThanDirectDrawing)
{
    make("<body text=\"#FFFFFF\"><font size=7>Hg</font></body>", 64, 40);
    const auto [shown, direct] = shown_and_direct(*this, 64, 40);
    EXPECT_GT(expect_one_pixel_lower(shown, direct, 40), 20);
    ASSERT_FALSE(shown.empty());
    // No direct row corresponds to row 0 of the texture, so it is checked by itself and must be
    // blank.
    EXPECT_EQ(shown[0], std::string(64, '.'));
}

/// The runs of rows with lit pixels: where each drawn line of text lies, as (first row, last row).
std::vector<std::pair<long, long>> text_bands(const std::vector<std::string>& rows)
{
    std::vector<std::pair<long, long>> bands;
    // Lit rows that follow each other join into one band: lit rows 2, 3, 4 and 7 give (2, 4) and
    // (7, 7).
    for (long y = 0; y < static_cast<long>(rows.size()); ++y) {
        if (rows[static_cast<std::size_t>(y)].find('#') == std::string::npos)
            continue;
        if (!bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.emplace_back(y, y);
    }
    return bands;
}

TEST_F(RichFacet, TextBeforeANestedListOrTableIsShown)
{
    // Documents that fit the facet: it shows every line of them, the text that
    // stands before the nested block included, from the first line down.
    const struct {
        const char* html;
        std::size_t lines;
    } documents[] = {
        { "<body text=\"#FFFFFF\"><h2>Shopping list</h2><ul><li>bread<li>milk</ul></body>", 3 },
        { "<body text=\"#FFFFFF\">Intro text<ul><li>bread<li>milk</ul></body>", 3 },
        { "<body text=\"#FFFFFF\">Intro text<table><tr><td>cell</td></tr></table></body>", 2 },
        { "<body text=\"#FFFFFF\"><div>Intro text<div>inner block</div>after</div></body>", 3 },
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.html);
        make(document.html, 160, 120);
        const auto [shown, direct] = shown_and_direct(*this, 160, 120);
        const std::vector<std::pair<long, long>> bands = text_bands(shown);
        std::string where;
        for (const auto& [first, last] : bands)
            where += std::to_string(first) + "-" + std::to_string(last) + " ";
        EXPECT_EQ(bands.size(), document.lines) << where;
        // The same lines as the whole document drawn from its top, moved up to its first line.
        const std::vector<std::pair<long, long>> whole = text_bands(direct);
        ASSERT_EQ(whole.size(), bands.size()) << where;
        ASSERT_FALSE(bands.empty());
        // With first lit rows of 15 in the direct drawing and 4 in the texture the difference is
        // 11, so a shown band from 20 to 28 has to lie at 31 to 39 in the direct drawing.
        const long moved = whole.front().first - bands.front().first;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_EQ(bands[i].first + moved, whole[i].first) << i;
            EXPECT_EQ(bands[i].second + moved, whole[i].second) << i;
        }
        EXPECT_LT(bands.front().first, 12) << where;
        // The recorded lines must run down the page without stepping back up, nested blocks
        // included.
        const std::vector<rf::Cell*>& lines = facet->document()->context().line_refs;
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_LE(lines[i - 1]->absolute_position().second, lines[i]->absolute_position().second) << i;
    }
}

TEST_F(RichFacet, CopiesTheDocumentTextNotAPicture)
{
    make("<body>Linse und Licht</body>");
    // Other text is put on the clipboard first, so the words found afterwards must come from
    // copy_to_clipboard.
    ASSERT_TRUE(Clipboard(false).paste(L"before"));
    EXPECT_TRUE(facet->copy_to_clipboard());
    std::wstring text;
    ASSERT_TRUE(Clipboard(false).get(text));
    // A search and not a full comparison, so line ends or spaces around the words do not matter.
    EXPECT_NE(text.find(L"Linse und Licht"), std::wstring::npos);
    facet->slice_tail(L"tail");
    facet->use_slice_tail(true);
    EXPECT_EQ(facet->document()->slice_tail(), L"tail");
}

}
}
