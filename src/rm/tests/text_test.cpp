/*
 * Checks the text render object end to end: each test fills fake media, has the render manager
 * make and load the object, then reads back its facet, document, style, scroll range or saved
 * bytes. Data runs from the fakes through load into a document, and the sizes and scroll ranges
 * that come out are recorded in those same fakes, where the tests look for them. Setup has to
 * precede creation, and work on a loaded text mostly goes through the render thread; the
 * paused-loop test loads on its own thread on purpose. The save tests add a chooser program
 * steered by environment variables.
 */
#include "src/rm/tests/render_manager_fixture.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/text.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/rtl/unicode.h"
#include "src/zel/font.h"
#include "src/zel/layer.h"
#include "src/zel/render_mng.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_facet.h"
#include "src/zel/rich_format/rf_style.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace rm_test;
using plix_test::TestPlacement;
using plix_test::TestSource;
using plix_test::TestText;
using size_pair = std::pair<long, long>;

/// Twenty paragraphs of one word each, a link to the anchor at the fifteenth
/// on the first line and a link to another page after it.
std::string long_page()
{
    std::string html = "<html><head></head><body><a href=\"#p15\">jump</a> <a href=\"other.htm\">away</a>";
    for (int i = 1; i <= 20; ++i) {
        html += "<p>";
        // The anchor stands just before its word, so going to p15 brings the fifteenth paragraph
        // up, far enough down the page that a 100 pixel box has to scroll.
        if (i == 15)
            html += "<a name=\"p15\"></a>";
        html += "line" + std::to_string(i) + "</p>";
    }
    return html + "</body></html>";
}

// Every row ends in a newline, the last one too, and a count of zero gives an empty string.
std::wstring many_lines(int count)
{
    std::wstring text;
    for (int i = 1; i <= count; ++i)
        text += L"row " + std::to_wstring(i) + L"\n";
    return text;
}

// Reads in binary so that byte order marks and zero bytes come back as they were written. A file
// that can't be opened gives an empty string, not an error.
std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps its own copy of each target in the order of the calls, so a test can compare the whole
// list after several lookups and see that a miss added nothing.
class LinkSink final : public rm::rmILinkSink {
public:
    void link(const wchar_t* target) override { links.emplace_back(target); }
    std::vector<std::wstring> links;
};

/// The module holds an HTML page of twenty lines with links, and a file that
/// is no page at all; texts are made through the manager's factory and driven
/// on the render thread, as the scene manager does.
class TextObject : public RenderManager {
protected:
    // The page is listed in the constructor because GoogleTest runs that before SetUp, so the
    // entry is already there when the base fixture sets itself up.
    TextObject()
    {
        m_extra_entries.push_back({ "page.htm", long_page() });
    }

    // Tests name their sources by bare file name, such as page.htm, so the resource manager is
    // given the module's address as the base to resolve them against. The base SetUp has to run
    // first, since it provides the context used here.
    void SetUp() override
    {
        RenderManager::SetUp();
        if (m_context.resource_manager)
            m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
    }

    // The media points at its three neighbours inside the same struct, so a Shown must stay at one
    // address once it is wired up. The neighbours are declared before the media and so outlive it
    // when the members are destroyed.
    struct Shown {
        TestSource source;
        TestPlacement placement;
        TestText text;
        RecordingMediaObject media { rm::media_text };
        rm::rmText* object = nullptr;
        rm::rmRenderManager* manager = nullptr;

        // As a media object does, the text destroys its render object before the manager goes.
        ~Shown()
        {
            // The destructor's body runs before any member goes, so the media and its fakes are
            // still whole while the manager takes the render object down. A Shown whose creation
            // was never reached has a null manager and is passed over.
            if (manager && media.render_object)
                manager->destroy_render_object(&media);
        }

        // Dereferences the object and its facet unchecked, so a test has to assert that object is
        // set before it calls this or document_text.
        zel::rfFacet& facet() { return *object->rich_facet(); }
        std::wstring document_text() { return facet().document()->get_text(); }
    };

    /// A text media of that size with its render object made by the manager;
    /// prepare sets the media up before the first load, which runs on the render thread.
    std::unique_ptr<Shown> show(long width, long height, const std::function<void(Shown&)>& prepare = {})
    {
        // Held on the heap because the media, and callbacks a test sets, keep pointers into it;
        // returning the unique_ptr moves the owner and not the struct.
        auto shown = std::make_unique<Shown>();
        shown->placement.width = width;
        shown->placement.height = height;
        shown->media.source_object = &shown->source;
        shown->media.placement_object = &shown->placement;
        shown->media.text_object = &shown->text;
        // Runs before the object is made, so what it sets is seen by both the creation and the
        // first load. The fakes are already attached here, and the given width and height may
        // still be changed.
        if (prepare)
            prepare(*shown);
        // The checks here are EXPECT because ASSERT needs a function returning void. A failure
        // therefore still returns a Shown, possibly with a null object, which is why callers
        // assert on it.
        EXPECT_EQ(manager->create_render_object(&shown->media), S_OK);
        shown->manager = manager.get();
        shown->object = dynamic_cast<rm::rmText*>(shown->media.render_object);
        EXPECT_NE(shown->object, nullptr);
        if (shown->object) {
            on_render_thread([&] { EXPECT_TRUE(shown->object->get_loadable()->load()); });
            EXPECT_TRUE(shown->object->rich_facet());
        }
        return shown;
    }

    // Takes the render object down while the Shown still lives, so a test can look at what the
    // manager and its layers hold afterwards.
    void destroy(Shown& shown)
    {
        EXPECT_EQ(manager->destroy_render_object(&shown.media), S_OK);
    }
};

}

// Playable and image are the two accessors that must answer null; the other four must not. The
// placement's position and depth have to arrive in the facet unchanged.
TEST_F(TextObject, TheKindAnswersItsFourAccessorsAndNamesItsFacet)
{
    auto shown = show(200, 50, [](Shown& s) {
        s.media.texts["name"] = L"caption";
        s.placement.x = 7;
        s.placement.y = 9;
        s.placement.layer_depth = 3;
        s.text.words = L"hello";
    });
    ASSERT_TRUE(shown->object);
    rm::rmIRenderObject& object = *shown->object;
    EXPECT_NE(object.get_loadable(), nullptr);
    EXPECT_NE(object.get_visual(), nullptr);
    EXPECT_NE(object.get_element(), nullptr);
    EXPECT_NE(object.get_text(), nullptr);
    EXPECT_EQ(object.get_playable(), nullptr);
    EXPECT_EQ(object.get_image(), nullptr);
    zel::rfFacet& facet = shown->facet();
    EXPECT_EQ(object.get_visual()->get_facet(), &facet);
    EXPECT_EQ(facet.get_name(), L"caption");
    EXPECT_EQ(facet.get_left(), 7);
    EXPECT_EQ(facet.get_top(), 9);
    EXPECT_EQ(facet.get_depth(), 3);
    EXPECT_EQ(object.get_visual()->hit_test(1, 1), -1);
    EXPECT_EQ(object.get_visual()->get_crop_rect(), kav::Rect(0, 0, 0, 0));

    // A second load reads the text again into the same facet, which stays on one layer once.
    shown->text.words = L"again";
    on_render_thread([&] { EXPECT_TRUE(object.get_loadable()->load()); });
    EXPECT_EQ(shown->object->rich_facet().get(), &facet);
    EXPECT_NE(shown->document_text().find(L"again"), std::wstring::npos);
    const std::shared_ptr<zel::Layer> layer = manager->get_layer(3, false);
    ASSERT_TRUE(layer);
    // Counts the matches instead of stopping at the first, so a facet added again by the second
    // load would show up as 2. Expired entries lock to null and match nothing.
    int held = 0;
    for (const std::weak_ptr<zel::Facet>& entry : layer->get_list())
        held += entry.lock().get() == &facet;
    EXPECT_EQ(held, 1);

    // Destroyed, the facet leaves its layer.
    destroy(*shown);
    // The local shared pointer keeps the layer alive for this look. Entries may remain in the list
    // as long as they have expired; the facet reference taken above must not be used from here on.
    for (const std::weak_ptr<zel::Facet>& entry : layer->get_list())
        EXPECT_FALSE(entry.lock());
}

// Only an axis the media leaves open, or lets follow, takes the document's measure. For a document
// of w by h the four cases report (w, h), (300, h), (300, h) and nothing.
TEST_F(TextObject, TheReportedSizeFollowsTheMediaSize)
{
    const struct {
        const char* name;
        long width, height;
        bool follows;
    } cases[] = {
        { "no size: the document's own", 0, 0, false },
        { "a width: the document's height", 300, 0, false },
        { "a box whose height follows the document", 300, 100, true },
        { "a box of fixed size: nothing, and the tail", 300, 100, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = show(c.width, c.height, [&](Shown& s) {
            s.text.words = many_lines(30);
            s.text.tail_text = L"[more]";
            s.text.follows = c.follows;
        });
        ASSERT_TRUE(shown->object);
        long width = 0, height = 0;
        on_render_thread([&] {
            width = shown->facet().get_media_width();
            height = shown->facet().get_media_height();
        });
        // These bounds keep the cases apart: a document narrower than 300 tells its own width from
        // the media's, and one taller than 100 overruns the fixed box.
        ASSERT_GT(width, 0);
        ASSERT_LT(width, 300);
        ASSERT_GT(height, 100);
        const bool fixed = c.width == 300 && c.height == 100 && !c.follows;
        std::vector<size_pair> reported;
        if (c.width == 0)
            reported.emplace_back(width, height);
        else if (!fixed)
            reported.emplace_back(300, height);
        EXPECT_EQ(shown->placement.reported, reported);
        // The document's own size is told to the text beside the reported one, and keeps its
        // natural width: where the placement hears (300, h), this hears (w, h). The fixed box
        // sends neither.
        const std::vector<size_pair> document_sizes = reported.empty() ? std::vector<size_pair> {}
                                                                         : std::vector<size_pair> { { width, height } };
        EXPECT_EQ(shown->text.document_sizes, document_sizes);
        // The tail is handed to the document only where the box can cut the text off; in the other
        // cases it stays empty although the media offers one.
        EXPECT_EQ(shown->facet().document()->slice_tail(), fixed ? L"[more]" : L"");
        EXPECT_EQ(shown->object->get_native_size(), size_pair(width, height));
        // The scene manager's echo of the size finds it unchanged.
        shown->placement.reported.clear();
        on_render_thread([&] { shown->object->on_size_change(); });
        EXPECT_EQ(shown->placement.reported, std::vector<size_pair> {});
        // The scroll range of that layout went to the media: only the fixed box scrolls over the rest.
        ASSERT_FALSE(shown->text.scroll_ranges.empty());
        // The second number of a range is the vertical maximum. A range is sent even when there is
        // nothing to scroll, so its value is tested and not its presence.
        EXPECT_EQ(shown->text.scroll_ranges.back().second > 0, fixed);
    }
}

// A text without a height is counted at its glyphs when it is made; its layout
// then gives it the document's height, and its surfaces that size: counted
// again, one that would take the page past its budget keeps no height, so it
// makes no surface.
TEST_F(TextObject, ATextThatGrowsPastThePageBudgetInItsLayoutMakesNoSurface)
{
    const struct {
        const char* name;
        int lines;
        bool fits;
    } cases[] = {
        { "ten lines", 10, true },
        // Some 6,000 pixels high at 4,000 wide: 24 bytes a pixel are far past 384 MiB.
        { "four hundred lines", 400, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened before the text is made, so it covers both the load and the size echo after it,
        // and made anew for each case so one case's message can't satisfy another.
        kav::testing::TraceCapture capture;
        auto shown = show(4000, 0, [&](Shown& s) {
            s.text.words = many_lines(c.lines);
            s.text.plain = true;
        });
        ASSERT_TRUE(shown->object);
        // As the scene manager does, the size the text reported comes back to it.
        on_render_thread([&] { shown->object->on_size_change(); });
        long document_height = 0;
        long facet_height = 0;
        on_render_thread([&] {
            document_height = shown->facet().get_media_height();
            facet_height = shown->facet().get_height();
        });
        // At 4,000 pixels wide and 24 bytes a pixel a row costs 96,000 bytes, so 384 MiB is
        // reached near 4,194 rows. Ten lines stay far below that; four hundred pass it at about
        // 10.5 pixels a line.
        ASSERT_GT(document_height, c.lines * 8);
        // Bound by reference, so the same name shows the current count after the text is destroyed
        // below.
        const auto& held = manager->media_held();
        if (c.fits) {
            EXPECT_EQ(facet_height, document_height);
            EXPECT_EQ(held.bytes, rm::rmRenderManager::text_cost(4000, document_height));
        } else {
            // A refused text keeps its document and its measured height; just the facet's height
            // falls to 0, and the count goes back to the glyphs alone.
            EXPECT_EQ(facet_height, 0);
            EXPECT_EQ(held.bytes, rm::rmRenderManager::text_glyph_bytes);
            EXPECT_NE(capture.text().find("past the page's budget"), std::string::npos);
        }
        // Destroyed here and not left to the end of the scope, so that the count can be seen to
        // return to zero.
        destroy(*shown);
        EXPECT_EQ(held.bytes, 0u);
    }
}

// A text with a width and no height laid out on the scene manager's thread
// while the render loop is paused (a page loaded before the loop first runs,
// or while the window is minimised) takes its document's height at once, and
// shows whole once the loop runs.
TEST_F(TextObject, ATextLaidOutWhileTheLoopIsPausedTakesItsHeightAndShows)
{
    /// A text of that many lines at the left edge, 56 pixels wide, dark letters on white, made and loaded on
    /// this thread; the size it reports comes back to it, as the scene manager echoes it.
    const auto load_here = [&](Shown& shown, int lines) {
        // Starting at column 4 and 56 wide, the text covers columns 4 to 59, which are the ones
        // the row count below scans.
        shown.placement.x = 4;
        shown.placement.width = 56;
        // The callback looks up the object when it is called, so it can be set before there is
        // one; the size must not be reported until the cast below has filled it in.
        shown.placement.echo = [&shown] { shown.object->on_size_change(); };
        shown.media.placement_object = &shown.placement;
        shown.media.source_object = &shown.source;
        shown.media.text_object = &shown.text;
        // The words are optional, so an empty string has to be put in before anything can be
        // appended. Newlines go between the lines and not after the last: two lines give ab,
        // newline, ab, and the height is that of exactly two.
        shown.text.words = std::wstring();
        for (int i = 0; i < lines; ++i)
            *shown.text.words += i ? L"\nab" : L"ab";
        // With all four channels equal the order of the bytes doesn't matter, and the ground comes
        // out as the white that the row count looks for.
        for (std::uint8_t& channel : shown.text.colour)
            channel = 255;
        // An ASSERT inside this lambda leaves the lambda only; the test that called it goes on.
        ASSERT_EQ(manager->create_render_object(&shown.media), S_OK);
        shown.manager = manager.get();
        shown.object = dynamic_cast<rm::rmText*>(shown.media.render_object);
        ASSERT_NE(shown.object, nullptr);
        EXPECT_TRUE(shown.object->get_loadable()->load());
    };
    /// The rows the frame shows white at the text's columns, and the dark pixels among them (its letters).
    const auto shown_rows = [&](long& letters) {
        std::vector<D3DCOLOR> pixels;
        // Drawing and reading back happen in one call on the render thread, so the pixels belong
        // to the frame just drawn.
        on_render_thread([&] {
            zel::RenderDevice& device = *manager->get_device();
            device.begin_frame(false, 0, 0, 0, 64);
            manager->Render(0, device);
            pixels = back_buffer(device);
        });
        long rows = 0;
        letters = 0;
        // The size check makes a failed read back count as no rows, where indexing would run past
        // the end of the vector.
        for (long y = 0; y < k_height && pixels.size() == static_cast<std::size_t>(k_width * k_height); ++y) {
            long white = 0;
            for (long x = 4; x < 60; ++x) {
                const D3DCOLOR pixel = pixels[static_cast<std::size_t>(y * k_width + x)];
                white += pixel == 0xFFFFFF ? 1 : 0;
                letters += (pixel >> 16) < 0xC0 && (pixel & 0xFF) < 0xD0 ? 1 : 0;
            }
            // A row counts once however many of its pixels are white, so the total can be compared
            // with the text's height.
            rows += white > 0 ? 1 : 0;
        }
        return rows;
    };

    // Before the loop first runs.
    ASSERT_TRUE(manager->is_pause());
    long letters = 0;
    {
        // The inner scope destroys the first text before the second is made. Both use the same
        // columns, so rows left over from the first could be counted for the second.
        Shown shown;
        load_here(shown, 2);
        // Read before any frame has run, so the height must come from the load itself. The bounds
        // allow 8 to 20 pixels a line, here and for the three lines below, which leaves room for
        // the font's metrics.
        const long two_lines = shown.placement.height;
        EXPECT_GT(two_lines, 16) << "the height of two lines";
        EXPECT_LT(two_lines, 40);
        run_frames(3);
        // The texture shows the document a pixel lower: its last row is cut off.
        EXPECT_NEAR(shown_rows(letters), two_lines, 1);
        EXPECT_GT(letters, 10);
    }

    // While the window is minimised, which pauses the loop.
    manager->pause(false, false);
    // SendMessageW returns once the window procedure has handled the message, so the pause can be
    // asserted straight away. A first parameter of 0 says the application loses activation, and 1
    // that it gains it.
    ShowWindow(main, SW_MINIMIZE);
    SendMessageW(main, WM_ACTIVATEAPP, 0, 0);
    ASSERT_TRUE(manager->is_pause());
    Shown shown;
    load_here(shown, 3);
    const long three_lines = shown.placement.height;
    EXPECT_GT(three_lines, 24) << "the height of three lines";
    EXPECT_LT(three_lines, 60);
    // Back from minimised, it shows whole.
    ShowWindow(main, SW_RESTORE);
    SendMessageW(main, WM_ACTIVATEAPP, 1, 0);
    EXPECT_FALSE(manager->is_pause());
    run_frames(3);
    EXPECT_NEAR(shown_rows(letters), three_lines, 1);
    EXPECT_GT(letters, 15);
}

TEST_F(TextObject, PlainTextShowsMarkupSignsAsTheyStandAndMarkupIsRead)
{
    // Each string in shown must occur in the document's text and each in hidden must not. Plain
    // words keep their signs, while markup is parsed: &lt;sign reads as <sign, and the <b> tags
    // vanish.
    const struct {
        const char* name;
        std::optional<std::wstring> words;
        bool plain;
        std::vector<std::wstring> shown;
        std::vector<std::wstring> hidden;
    } cases[] = {
        { "plain", L"if a < b && c > d then <b>x</b>", true, { L"if a < b && c > d then <b>x</b>" }, {} },
        { "markup", L"<html><body><p>if <b>bold</b> &amp; more</p></body></html>", false, { L"bold & more" },
            { L"<b>", L"&amp;" } },
        { "markup without a root", L"<b>bold</b> &lt;sign", false, { L"bold <sign" }, { L"<b>" } },
        { "plain, not ASCII", L"\u0416\u00e9 \U0001F600", true, { L"\u0416\u00e9 \U0001F600" }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = show(300, 0, [&](Shown& s) {
            s.text.words = c.words;
            s.text.plain = c.plain;
        });
        ASSERT_TRUE(shown->object);
        const std::wstring text = shown->document_text();
        for (const std::wstring& expected : c.shown)
            EXPECT_NE(text.find(expected), std::wstring::npos) << kav::to_utf8(text);
        for (const std::wstring& absent : c.hidden)
            EXPECT_EQ(text.find(absent), std::wstring::npos) << kav::to_utf8(text);
    }
}

// Words that are empty and words that are absent must behave alike. Unlike a text with words and
// no size, neither reports a size, as there is nothing to measure.
TEST_F(TextObject, AnEmptyTextOpensAnEmptyDocument)
{
    for (const std::optional<std::wstring>& words : { std::optional<std::wstring>(L""), std::optional<std::wstring>() }) {
        SCOPED_TRACE(words ? "empty" : "null");
        auto shown = show(0, 0, [&](Shown& s) { s.text.words = words; });
        ASSERT_TRUE(shown->object);
        // Line ends are allowed because an empty document may still give them; anything else would
        // be text that came from nowhere.
        EXPECT_EQ(shown->document_text().find_first_not_of(L"\r\n"), std::wstring::npos);
        EXPECT_EQ(shown->object->get_native_size(), size_pair(0, 0));
        EXPECT_EQ(shown->placement.reported, std::vector<size_pair> {});
    }
}

// Each expected string occurs in just one of the two places, line15 in the page and own words in
// the media, so finding it tells which one was loaded.
TEST_F(TextObject, TheSourcePageIsShownAndAMissingOneFallsBackToTheText)
{
    const struct {
        const char* name;
        std::wstring source;
        const wchar_t* expected;
    } cases[] = {
        { "the page", L"page.htm", L"line15" },
        { "no such page", L"none.htm", L"own words" },
        { "no source", L"", L"own words" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = show(300, 100, [&](Shown& s) {
            s.source.text = c.source;
            s.text.words = L"own words";
        });
        ASSERT_TRUE(shown->object);
        EXPECT_NE(shown->document_text().find(c.expected), std::wstring::npos);
    }
}

TEST_F(TextObject, TheStyleRecordChangesWhatItsModesSay)
{
    // The expectations start from the library's own default style, so the unchanged fields are
    // compared with whatever those defaults are and not with numbers repeated here.
    const std::shared_ptr<zel::rf::Style> defaults = zel::rf::create_default_style();
    struct expectation {
        zel::unit size;
        zel::unit weight;
        long italic;
        std::wstring face;
        zel::unit line_height;
        std::int32_t alignment;
        std::vector<long> colour;
    };
    const expectation unchanged { defaults->font.size, defaults->font.weight, defaults->font.style & zel::logical_font::italic,
        defaults->font.face, defaults->format.line_height, defaults->format.alignment,
        std::vector<long>(defaults->text_colour, defaults->text_colour + 4) };
    // Copies the defaults and changes only what a case names, so each case also checks that every
    // other field stayed as it was.
    auto with = [&](auto change) {
        expectation e = unchanged;
        change(e);
        return e;
    };
    // The values are filled in but the size mode is one that selects nothing, so 20 must not reach
    // the font unless a case changes it. Mode 0 would not do as a neutral start, since it means
    // pixels.
    auto record = [](auto change) {
        plix::plixTextStyle r {};
        r.size_value = 20;
        r.size_mode = 9;
        r.spacing_value = 150;
        change(r);
        return r;
    };
    // Weight mode 1 takes the weight from the size value: it becomes 20 points while the font size
    // keeps its default, because the size mode is still 9.
    const struct {
        const char* name;
        plix::plixTextStyle record;
        expectation expected;
    } cases[] = {
        { "modes outside the lists", record([](auto& r) {
              r.italic_mode = 3;
              r.weight_mode = 7;
              r.size_mode = 3;
              r.spacing_mode = 4;
              r.alignment = 5;
              r.face = "";
          }),
            unchanged },
        { "size -1 in pixels", record([](auto& r) {
              r.size_value = -1;
              r.size_mode = 0;
          }),
            unchanged },
        { "size in pixels", record([](auto& r) { r.size_mode = 0; }),
            with([](auto& e) { e.size = { 20, zel::unit_pixels }; }) },
        { "size in points", record([](auto& r) { r.size_mode = 1; }),
            with([](auto& e) { e.size = { 20, zel::unit_points }; }) },
        { "bold and italic", record([](auto& r) {
              r.weight_mode = 2;
              r.italic_mode = 2;
          }),
            with([](auto& e) {
                e.weight = zel::logical_font::fw_bold;
                e.italic = zel::logical_font::italic;
            }) },
        { "weight from the size value", record([](auto& r) { r.weight_mode = 1; }),
            with([](auto& e) { e.weight = { 20, zel::unit_points }; }) },
        { "spacing in percent, centred, a face", record([](auto& r) {
              r.spacing_mode = 3;
              r.alignment = 3;
              r.face = "DejaVu Serif";
          }),
            with([](auto& e) {
                e.line_height = { 150, zel::unit_percent };
                e.alignment = zel::rf::align_centre;
                e.face = L"DejaVu Serif";
            }) },
        { "colour", record([](auto& r) {
              // The style stores a colour as four numbers with 255 in front, then red, green and
              // blue, so 10, 20, 30 is expected as 255, 10, 20, 30.
              r.colour_set = 1;
              r.red = 10;
              r.green = 20;
              r.blue = 30;
          }),
            with([](auto& e) { e.colour = { 255, 10, 20, 30 }; }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = show(300, 0, [&](Shown& s) {
            s.text.words = L"styled words";
            s.text.has_style = true;
            s.text.record = c.record;
        });
        ASSERT_TRUE(shown->object);
        // Making and loading the text asks for the style record once, with key 0.
        EXPECT_EQ(shown->text.style_keys, std::vector<int> { 0 });
        const std::shared_ptr<zel::rf::Style> style = shown->facet().get_style();
        ASSERT_TRUE(style);
        // Value and kind are compared separately, as 20 pixels and 20 points differ only in the
        // kind.
        EXPECT_EQ(style->font.size.value, c.expected.size.value);
        EXPECT_EQ(style->font.size.kind, c.expected.size.kind);
        EXPECT_EQ(style->font.weight.value, c.expected.weight.value);
        EXPECT_EQ(style->font.weight.kind, c.expected.weight.kind);
        EXPECT_EQ(style->font.style & zel::logical_font::italic, c.expected.italic);
        EXPECT_EQ(style->font.face, c.expected.face);
        EXPECT_EQ(style->format.line_height.value, c.expected.line_height.value);
        EXPECT_EQ(style->format.line_height.kind, c.expected.line_height.kind);
        EXPECT_EQ(style->format.alignment, c.expected.alignment);
        EXPECT_EQ(std::vector<long>(style->text_colour, style->text_colour + 4), c.expected.colour);
        // The text is laid out in that style: a new size in points makes it taller.
        if (c.record.size_mode == 1) {
            // Both texts have the same words and the same width of 300, so the difference in
            // reported height can only come from the style.
            auto plain = show(300, 0, [](Shown& s) { s.text.words = L"styled words"; });
            EXPECT_GT(shown->placement.reported.back().second, plain->placement.reported.back().second);
        }
    }
}

TEST_F(TextObject, TheBackgroundColourComesFromTheMediaInItsOwnOrder)
{
    auto shown = show(300, 0, [](Shown& s) {
        s.text.words = L"on a ground";
        // Four different bytes show up any swap: the media's last byte comes first in the style,
        // so 10, 20, 30, 40 turns into 40, 10, 20, 30.
        const std::uint8_t colour[4] { 10, 20, 30, 40 };
        std::copy(colour, colour + 4, s.text.colour);
    });
    ASSERT_TRUE(shown->object);
    const std::shared_ptr<zel::rf::Style> style = shown->facet().get_style();
    ASSERT_TRUE(style);
    EXPECT_TRUE(style->has_background());
    EXPECT_EQ(std::vector<long>(style->background, style->background + 4), (std::vector<long> { 40, 10, 20, 30 }));
}

TEST_F(TextObject, ScrollingStaysWithinTheRange)
{
    auto shown = show(300, 100, [](Shown& s) { s.text.words = many_lines(40); });
    ASSERT_TRUE(shown->object);
    rm::rmIText& text = *shown->object->get_text();
    ASSERT_FALSE(shown->text.scroll_ranges.empty());
    const long maximum = shown->text.scroll_ranges.back().second;
    // The maximum has to lie beyond 5 so that scrolling to 3 lands inside the range and isn't cut
    // down to its end.
    ASSERT_GT(maximum, 5);
    on_render_thread([&] {
        EXPECT_EQ(text.scroll_y(), 0);
        text.scroll_to(3);
        EXPECT_EQ(text.scroll_y(), 3);
        // Targets outside the range are pulled to the nearer end: maximum + 50 gives maximum, and
        // -4 gives 0. Paging at either end still answers true although nothing moves.
        text.set_scroll_y(maximum + 50);
        EXPECT_EQ(text.scroll_y(), maximum);
        EXPECT_TRUE(text.page_down());
        EXPECT_EQ(text.scroll_y(), maximum);
        text.scroll_to(-4);
        EXPECT_EQ(text.scroll_y(), 0);
        EXPECT_TRUE(text.page_up());
        EXPECT_EQ(text.scroll_y(), 0);
        EXPECT_TRUE(text.page_down());
        // One page from the top must stop strictly inside the range, which holds because forty
        // lines are several times the box's 100 pixels.
        const long after_one_page = text.scroll_y();
        EXPECT_GT(after_one_page, 0);
        EXPECT_LT(after_one_page, maximum);
        EXPECT_EQ(text.scroll_x(), 0);
    });

    // A text shorter than its box has nothing to scroll.
    auto short_one = show(300, 100, [](Shown& s) { s.text.words = L"one line"; });
    ASSERT_TRUE(short_one->object);
    EXPECT_EQ(short_one->text.scroll_ranges.back().second, 0);
    on_render_thread([&] {
        rm::rmIText& small = *short_one->object->get_text();
        EXPECT_TRUE(small.page_down());
        EXPECT_EQ(small.scroll_y(), 0);
    });
}

// The text is built straight on its media, with no manager and no load, so it has no facet. Paging
// still answers true, while going to an anchor, copying and finding a link answer false.
TEST_F(TextObject, WithoutAFacetTheOperationsDoNothing)
{
    TestText words;
    RecordingMediaObject media(rm::media_text);
    media.text_object = &words;
    rm::rmText text(&media);
    rm::rmIText& scrolling = text;
    EXPECT_EQ(scrolling.scroll_y(), 0);
    EXPECT_TRUE(scrolling.page_down());
    EXPECT_TRUE(scrolling.page_up());
    EXPECT_FALSE(scrolling.goto_anchor(L"p15"));
    EXPECT_TRUE(scrolling.text_reserved14(0));
    EXPECT_FALSE(scrolling.text_reserved12(0));
    scrolling.update_text();
    scrolling.update_style();
    EXPECT_EQ(text.get_native_size(), size_pair(0, 0));
    EXPECT_FALSE(text.copy_to_clipboard());
    EXPECT_EQ(text.get_facet(), nullptr);
    LinkSink sink;
    EXPECT_FALSE(text.link_at(1, 1, &sink));
    text.click();
    // A click without a facet has to give up before it asks the media for the mouse position.
    EXPECT_EQ(media.calls("int_property"), 0);
}

TEST_F(TextObject, LinksAreFoundUnderAPointAndAClickReadsTheMouseWhenItComes)
{
    // The mouse starts at (250, 90), away from the links. A text that remembered the position from
    // its load would then miss the link when the click comes.
    auto shown = show(300, 100, [](Shown& s) {
        s.source.text = L"page.htm";
        s.media.values["xMouse"] = 250;
        s.media.values["yMouse"] = 90;
    });
    ASSERT_TRUE(shown->object);
    rm::rmIElement& element = *shown->object->get_element();
    rm::rmIText& text = *shown->object->get_text();
    on_render_thread([&] {
        LinkSink sink;
        // The point (3, 3) lies on the first link, whose target arrives whole with its # sign. The
        // miss after it must leave the list as it is.
        EXPECT_TRUE(element.link_at(3, 3, &sink));
        EXPECT_FALSE(element.link_at(280, 95, &sink));
        EXPECT_EQ(sink.links, std::vector<std::wstring> { L"#p15" });
        EXPECT_EQ(text.scroll_y(), 0);
    });
    // The mouse moves onto the link after the load; the click reads where it is now.
    EXPECT_EQ(shown->media.calls("int_property"), 0);
    shown->media.values["xMouse"] = 3;
    shown->media.values["yMouse"] = 3;
    on_render_thread([&] {
        element.click();
        EXPECT_GT(text.scroll_y(), 0);
        // Clicking the link and naming its anchor must reach the same place. The scroll goes back
        // to 0 in between so that goto_anchor has to move, and it takes the name without the #
        // sign.
        const long at_anchor = text.scroll_y();
        text.scroll_to(0);
        EXPECT_TRUE(text.goto_anchor(L"p15"));
        EXPECT_EQ(text.scroll_y(), at_anchor);
        EXPECT_FALSE(text.goto_anchor(L"nowhere"));
    });
    // The single click accounts for both reads, one for each coordinate.
    EXPECT_EQ(shown->media.calls("int_property"), 2);
}

/// Save As answered by the test chooser, which writes where the test says.
class TextSave : public TextObject {
protected:
    // The base SetUp comes first, as the paths below are built on its folder. The variables must
    // be in place before a test saves. The chooser answers saved.bin whatever name it is offered,
    // so the tests read that one file.
    void SetUp() override
    {
        TextObject::SetUp();
        fs::create_directories(folder() / "documents");
        setenv("XDG_DOCUMENTS_DIR", (folder() / "documents").c_str(), 1);
        setenv("KAV_CHOOSER", KAV_RM_TEST_CHOOSER, 1);
        setenv("RM_TEST_CHOOSER_LOG", (folder() / "chooser.log").c_str(), 1);
        setenv("RM_TEST_CHOOSER_ANSWER", (folder() / "saved.bin").c_str(), 1);
    }
    void TearDown() override
    {
        // Environment variables belong to the whole process, so leaving them set would carry the
        // test chooser into the tests that run after this one.
        for (const char* name : { "KAV_CHOOSER", "RM_TEST_CHOOSER_LOG", "RM_TEST_CHOOSER_ANSWER", "XDG_DOCUMENTS_DIR" })
            unsetenv(name);
        TextObject::TearDown();
    }
};

TEST_F(TextSave, TheTextIsSavedAsUtf16WithItsMarkAndTheSourceAsItsCopy)
{
    auto own = show(300, 0, [](Shown& s) { s.text.words = L"A<\u0416\U0001F600"; });
    ASSERT_TRUE(own->object);
    EXPECT_TRUE(own->object->save(L""));
    // After the mark FF FE come 41 00, 3C 00 and 16 04, then U+1F600 as the pair D83D DE00,
    // written 3D D8 00 DE: 12 bytes in all. The length is given because the string holds zeros,
    // and the literal is split so that the A isn't read as part of the hex escape.
    EXPECT_EQ(file_text(folder() / "saved.bin"),
        std::string("\xFF\xFE" "A\0<\0\x16\x04\x3D\xD8\x00\xDE", 12));
    // Saving with an empty name offers memory_stream instead. The chooser logs one argument per
    // line, so the newlines on both sides require it to be a whole argument.
    EXPECT_NE(file_text(folder() / "chooser.log").find("\nmemory_stream\n"), std::string::npos);

    auto from_page = show(300, 0, [](Shown& s) {
        s.source.text = L"page.htm";
        s.text.words = L"ignored";
    });
    ASSERT_TRUE(from_page->object);
    EXPECT_TRUE(from_page->object->save(L"other.txt"));
    // A text loaded from a source is saved as the source's own bytes, without conversion or mark,
    // and the words in the media play no part. Full equality also shows that nothing of the
    // earlier save is left in the file.
    EXPECT_EQ(file_text(folder() / "saved.bin"), long_page());

    // The earlier file is removed first, so that its absence afterwards proves the empty text
    // wrote nothing, even though the chooser would have answered with a path.
    fs::remove(folder() / "saved.bin");
    auto empty = show(300, 0);
    ASSERT_TRUE(empty->object);
    EXPECT_FALSE(empty->object->save(L"x.txt"));
    EXPECT_FALSE(fs::exists(folder() / "saved.bin"));
}
