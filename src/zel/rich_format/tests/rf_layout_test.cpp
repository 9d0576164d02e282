/*
 * Lays out small documents on a recording device and checks the places, sizes and drawing calls
 * that come out. The fixture's helpers add paragraphs and words; a test then calls layout with a
 * width and, where drawing matters, render with a band of rows, and reads what the device
 * recorded. The take_ calls hand over a record and empty it, so a test discards earlier entries by
 * calling one and dropping the result. Layout has to come before render, which uses the positions
 * it sets. With fixed metrics the expected numbers can be worked out by hand.
 */
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_image.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/tests/test_device.h"
#include "src/zel/facet.h"

#include <gtest/gtest.h>

namespace zel::rf {
namespace {

using test::TestDevice;

/// A facet that records how it was placed, sized and cropped when it drew.
class ShotFacet : public Facet {
public:
    // Draws nothing but notes the placement during the call, because the image cell cuts the
    // facet's size only while it draws it.
    void render(RenderDevice&) override
    {
        kav::Rect crop {};
        crop_rect(crop);
        shots.push_back({ get_left(), get_top(), get_width(), get_height(), crop.top, crop.bottom - crop.top });
    }
    struct shot {
        long left, top, width, height, crop_top, crop_height;
        bool operator==(const shot&) const = default;
    };
    std::vector<shot> shots;
};

/// A document on a device whose fonts have fixed metrics: the default 12 points
/// are 16 pixels at 96 pixels per inch, a character advances 8 pixels, the descent is 4.
class Layout : public ::testing::Test {
protected:
    Layout() { device.fixed_metrics = true; }

    std::shared_ptr<ContainerCell> paragraph(const std::shared_ptr<ContainerCell>& parent = nullptr)
    {
        auto cell = std::make_shared<ContainerCell>();
        // Without a parent the paragraph goes into the document itself; with one it becomes a
        // nested block.
        add_child(parent ? parent : document, cell);
        return cell;
    }
    std::shared_ptr<WordCell> word(const std::shared_ptr<ContainerCell>& parent, const wchar_t* text)
    {
        auto cell = std::make_shared<WordCell>(text);
        add_child(parent, cell);
        return cell;
    }
    int calc_calls()
    {
        int count = 0;
        for (const std::string& call : device.take_calls())
            count += call == "calc_text";
        return count;
    }
    std::vector<std::wstring> drawn(long top = 0, long bottom = 10000)
    {
        device.take_texts();
        document->render(device, 0, 0, top, bottom);
        std::vector<std::wstring> texts;
        for (const auto& text : device.take_texts())
            texts.push_back(text.text);
        return texts;
    }

    // Declared before the document, so that it is destroyed after the document and its cells.
    TestDevice device;
    std::shared_ptr<DocumentCell> document = DocumentCell::create();
};

TEST_F(Layout, RunsOncePerWidthAndAgainAfterAReset)
{
    auto p = paragraph();
    word(p, L"one ");
    auto two = word(p, L"two");
    document->layout(200, device);
    EXPECT_EQ(calc_calls(), 2);
    EXPECT_EQ(document->line_count(), 1);
    // The width is the same and nothing was reset, so the earlier layout stands and no word is
    // measured.
    document->layout(200, device);
    EXPECT_EQ(calc_calls(), 0);
    document->reset_layout();
    document->layout(200, device);
    EXPECT_EQ(calc_calls(), 2);
    // At a width one pixel short of the line, the line is broken again with the
    // words' sizes in the same fonts as they were measured.
    document->layout(two->x + two->width - 1, device);
    EXPECT_EQ(calc_calls(), 0);
    // The words take 32 and 24 pixels, so at a width of 55 the second one moves down.
    EXPECT_EQ(document->line_count(), 2);
}

TEST_F(Layout, KeepsTheDevicesFont)
{
    // The size differs from the default, so a layout that used this font by mistake would show in
    // the height below.
    auto before = device.create_font(logical_font(unit(30, unit_pixels), L"x", logical_font::fw_normal, 0));
    device.select_font(before);
    word(paragraph(), L"w");
    document->layout(100, device);
    EXPECT_EQ(device.get_font(), before);
    document->render(device, 0, 0, 0, 100);
    EXPECT_EQ(device.get_font(), before);
    // Words are measured and drawn with the default marker's font, not the one selected before.
    EXPECT_EQ(document->height, 16 + 4);
}

TEST_F(Layout, BreaksBeforeAWordThatWouldOverflow)
{
    auto p = paragraph();
    word(p, L"aaa ");
    auto b = word(p, L"bbb ");
    auto c = word(p, L"ccc");
    // The words take 32 + 32 + 24 = 88 pixels, which is an exact fit; at 87 the last one wraps.
    document->layout(88, device);
    EXPECT_EQ(document->line_count(), 1);
    EXPECT_EQ(c->x, 64);

    document->reset_layout();
    document->layout(87, device);
    ASSERT_EQ(document->line_count(), 2);
    // A line is known by its first cell, which is what get_line returns.
    EXPECT_EQ(document->get_line(1), c.get());
    EXPECT_EQ(std::make_pair(b->x, b->y), std::make_pair(32L, 0L));
    EXPECT_EQ(std::make_pair(c->x, c->y), std::make_pair(0L, 16L));
    EXPECT_EQ(p->height, 32);
    EXPECT_EQ(document->height, 36);

    // A word that may not start a line joins the one before it, and the pair moves on together.
    c->break_before = false;
    document->reset_layout();
    document->layout(87, device);
    ASSERT_EQ(document->line_count(), 2);
    // The pair needs 32 + 24 = 56 pixels and starts the second line together, so c stands at 32,
    // right after b.
    EXPECT_EQ(document->get_line(1), b.get());
    EXPECT_EQ(c->x, 32);
}

TEST_F(Layout, AnOverlongWordWidensItsContainerAndTheDocument)
{
    auto p = paragraph();
    word(p, L"ab ");
    auto long_word = word(p, L"abcdefghijkl");
    word(p, L" x");
    // The first word leaves 56 of the 80 pixels. The long one needs 12 x 8 = 96, so it starts a
    // line of its own, overflows it and pushes the last word onto a third.
    document->layout(80, device);
    EXPECT_EQ(document->line_count(), 3);
    EXPECT_EQ(long_word->x, 0);
    EXPECT_EQ(p->width, 96);
    EXPECT_EQ(document->width, 96);
    EXPECT_EQ(document->context().widest_line, 96);
}

TEST_F(Layout, AlignmentSharesTheFreeWidth)
{
    const struct {
        long alignment;
        std::vector<long> xs;
    } cases[] = {
        { align_left, { 0 } },
        { align_right, { 57 } },
        { align_centre, { 28 } }, // an odd free width loses its half pixel
        { align_justify, { 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alignment);
        document = DocumentCell::create();
        auto p = paragraph();
        p->set_alignment(c.alignment);
        auto w = word(p, L"abc");
        // The word takes 24 of 81 pixels and leaves 57: right alignment moves it by all of them,
        // centring by 28. Justified text stays at 0, since its only line is also its last.
        document->layout(81, device);
        EXPECT_EQ(w->x, c.xs[0]);
    }
}

TEST_F(Layout, JustificationSpreadsTheGapOverEveryLineButTheLast)
{
    auto p = paragraph();
    p->set_alignment(align_justify);
    std::vector<std::shared_ptr<WordCell>> words;
    for (int i = 0; i < 5; ++i)
        words.push_back(word(p, L"aa "));
    // Four words of 24 pixels fill 96 of the 100 and the fifth wraps, which leaves the gap of 4.
    document->layout(100, device);
    ASSERT_EQ(document->line_count(), 2);
    // Gap 4 over 3 counted words: the k-th moves by k * 4 / 3.
    EXPECT_EQ(words[0]->x, 0);
    // In whole numbers 4 / 3 is 1, 8 / 3 is 2 and 12 / 3 is 4, so the last word takes up the whole
    // gap and rounding loses no pixel at the end of the line.
    EXPECT_EQ(words[1]->x, 24 + 1);
    EXPECT_EQ(words[2]->x, 48 + 2);
    EXPECT_EQ(words[3]->x, 72 + 4);
    EXPECT_EQ(words[4]->x, 0);
}

TEST_F(Layout, SuperscriptAndSubscriptShrinkTheFontAndShiftTheBaseline)
{
    font_extra super;
    super.vertical = vertical_superscript;
    font_extra sub;
    sub.vertical = vertical_subscript;
    const logical_font twelve(unit(12, unit_points), L"Arial", logical_font::fw_normal, 0);
    auto p = paragraph();
    // A font marker holds for the words after it until the next marker, so each word gets its own
    // vertical setting.
    add_child(p, std::make_shared<FontCell>(twelve, super));
    auto up = word(p, L"up ");
    add_child(p, std::make_shared<FontCell>(twelve, sub));
    auto down = word(p, L"down ");
    add_child(p, std::make_shared<FontCell>(twelve));
    auto plain = word(p, L"plain");
    // The width lets all three words share one line, and with it one baseline.
    document->layout(1000, device);

    // 12 / 1.3 points are 12 pixels, descent 3. Superscript: a shift of
    // -(12 / 1.3) / 1.7 points = -7 pixels raises the word's box by 7.
    EXPECT_EQ(up->height, 12 + 7);
    // Before they are cut to whole pixels, the font size is 12.3, the superscript shift 7.2 and
    // the subscript shift 1.8.
    EXPECT_EQ(up->descent, 3);
    // Subscript: (12 / 1.3) / 7 points = 1 pixel, moving the word down twice that.
    EXPECT_EQ(down->height, 12);
    EXPECT_EQ(down->descent, 3 + 1 + 1);
    EXPECT_EQ(plain->height, 16);
    // The superscript box reaches 19 - 3 = 16 pixels above the baseline and the plain one 16 - 4 =
    // 12, so the plain word's top lies 4 lower.
    EXPECT_EQ(plain->descent, 4);
    // On one baseline: the tops differ by what the boxes reach above it.
    EXPECT_EQ(plain->y - up->y, (19 - 3) - (16 - 4));

    device.take_texts();
    document->render(device, 0, 0, 0, 1000);
    const auto texts = device.take_texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].font_height, 12);
    EXPECT_EQ(texts[1].font_height, 12);
    EXPECT_EQ(texts[2].font_height, 16);
    EXPECT_EQ(texts[0].colour, 0xFF000000u);
}

TEST_F(Layout, LineHeightInPercentAddsRoomAboveTheText)
{
    auto style = std::make_shared<Style>(*document->get_style(L"default"));
    style->format.line_height = unit(150, unit_percent);
    document->set_style(L"default", style);
    auto w = word(paragraph(), L"tall");
    document->layout(200, device);
    // 150 percent of 16 is 24. The descent stays at 4, so the 8 extra pixels all lie above the
    // text.
    EXPECT_EQ(w->height, 24);
    EXPECT_EQ(w->descent, 4);
    EXPECT_EQ(document->height, 24 + 4);
}

TEST_F(Layout, WordsOutsideTheBandAreNotDrawn)
{
    auto p = paragraph();
    word(p, L"first ");
    auto second = word(paragraph(), L"second");
    document->layout(60, device);
    ASSERT_EQ(second->absolute_position().second, 16);
    // The words cover rows 0 to 15 and 16 to 31. Moving one edge of the band in by a single row
    // drops the word it cuts, so a word is drawn only if it lies in the band as a whole.
    EXPECT_EQ(drawn(0, 32), (std::vector<std::wstring> { L"first ", L"second" }));
    EXPECT_EQ(drawn(1, 32), (std::vector<std::wstring> { L"second" }));
    EXPECT_EQ(drawn(0, 31), (std::vector<std::wstring> { L"first " }));
}

TEST_F(Layout, MarkersOutsideTheBandStillAct)
{
    auto p = paragraph();
    add_child(p, std::make_shared<ColourCell>(255, 1, 2, 3, ColourCell::sets_text));
    word(p, L"hidden");
    auto q = paragraph();
    word(q, L"shown");
    document->layout(100, device);
    device.take_texts();
    // The band starts below the first paragraph. Its word is left out, but the colour set there
    // has to reach the second.
    document->render(device, 0, 0, 16, 100);
    const auto texts = device.take_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].colour, 0xFF010203u);
}

TEST_F(Layout, ContainersOutsideTheBandLeaveTheirLastFontAndColour)
{
    auto p = paragraph();
    // The markers sit one level down, so the font and colour they set have to come out of two
    // containers that both lie above the band.
    auto inner = paragraph(p);
    add_child(inner, std::make_shared<ColourCell>(255, 1, 2, 3, ColourCell::sets_text));
    logical_font big;
    big.size = unit(30, unit_pixels);
    big.face = L"Fixed";
    add_child(inner, std::make_shared<FontCell>(big));
    word(inner, L"hidden");
    // A colour marker without a colour changes nothing.
    add_child(p, std::make_shared<ColourCell>(nullptr, ColourCell::sets_text));
    auto q = paragraph();
    word(q, L"shown");
    document->layout(100, device);
    // Used for both drawings, because the marker added later must not move the shown word.
    const long shown_top = q->absolute_position().second;
    auto draw_shown = [&] {
        device.take_texts();
        document->render(device, 0, 0, shown_top, 200);
        return device.take_texts();
    };
    auto texts = draw_shown();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].colour, 0xFF010203u);
    EXPECT_EQ(texts[0].font_height, 30);

    // A marker added later is seen at the next drawing.
    add_child(p, std::make_shared<ColourCell>(255, 7, 8, 9, ColourCell::sets_text));
    document->layout(100, device);
    texts = draw_shown();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].colour, 0xFF070809u);
}

TEST_F(Layout, ALongDocumentDrawsAnyBandWithTheMarkersBeforeIt)
{
    // Enough blocks for the document to draw through its index of children.
    constexpr int blocks = 48;
    std::vector<std::shared_ptr<ContainerCell>> paragraphs;
    for (int i = 0; i < blocks; ++i) {
        auto p = paragraph();
        // Colours change at every third block and fonts at every second, so a band can start
        // between markers and must take its state from an earlier block. Block 0 has both, so no
        // block is without a marker at or before it.
        if (i % 3 == 0)
            add_child(p, std::make_shared<ColourCell>(255, i, 0, 0, ColourCell::sets_text));
        if (i % 2 == 0) {
            logical_font font;
            font.size = unit(10 + i, unit_pixels);
            font.face = L"Fixed";
            add_child(p, std::make_shared<FontCell>(font));
        }
        word(p, (L"w" + std::to_wstring(i) + L" ").c_str());
        word(p, L"end");
        paragraphs.push_back(p);
    }
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        // Blocks from the start, the middle and the end, some with markers of their own and some
        // without.
        for (int k : { 0, 1, 2, 5, 17, 30, 46, 47 }) {
            SCOPED_TRACE(k);
            // Read again at each check, because a new layout moves the blocks. The band is exactly
            // one block high, so the first and last texts must be that block's own.
            const long top = paragraphs[static_cast<std::size_t>(k)]->absolute_position().second;
            const long bottom = top + paragraphs[static_cast<std::size_t>(k)]->height;
            device.take_texts();
            document->render(device, 0, 0, top, bottom);
            const auto texts = device.take_texts();
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(texts.front().text, L"w" + std::to_wstring(k) + L" ");
            // The last child is looked up and not named, since block 0 has gained a word by the
            // last check.
            EXPECT_EQ(texts.back().text, paragraphs[static_cast<std::size_t>(k)]->children().back()->get_text());
            // k - k % 3 is the last block with a colour marker, and the shift puts its number in
            // the red byte. Block 17 is drawn in red 15 and, reckoned the same way with k % 2, in
            // a font of 26 pixels.
            EXPECT_EQ(texts.front().colour, 0xFF000000u | (static_cast<std::uint32_t>(k - k % 3) << 16));
            EXPECT_EQ(texts.front().font_height, 10 + k - k % 2);
        }
    };
    document->layout(400, device);
    check("one line each");
    // Narrower: every paragraph breaks in two and moves down.
    const long one_line = paragraphs[1]->height;
    document->layout(20, device);
    // A fatal check, because the next round would prove nothing new if the blocks had kept their
    // height.
    ASSERT_GT(paragraphs[1]->height, one_line);
    check("two lines each");
    // A word joins the first paragraph: the ones after it move down.
    const long second_top = paragraphs[1]->absolute_position().second;
    word(paragraphs[0], L"more");
    document->reset_layout();
    document->layout(20, device);
    ASSERT_GT(paragraphs[1]->absolute_position().second, second_top);
    check("a word added");
}

TEST_F(Layout, BordersAndBackgroundsAreFilledStrips)
{
    const auto colour = std::make_shared<ColorT>(255, 200, 0, 0);
    struct strip {
        // The thickness across the line from x1 to x2, so the left edge of a box is a strip one
        // pixel long and as wide as the box is high.
        unsigned width;
        // The first row covered plus (width - 1) / 2 in whole numbers: 18 rows from 0 give 8, 20
        // rows give 9, and a single row at 17 gives 17.
        float x1, x2, y;
    };
    const struct {
        double border;
        // In drawing order left, right, top, bottom. The last two run between the side edges, so
        // no corner is filled twice.
        std::vector<strip> strips;
    } cases[] = {
        // Height 18: edges on the box's first and last rows (0 and 17).
        { 1, { { 18, 0, 1, 8 }, { 18, 99, 100, 8 }, { 1, 1, 99, 0 }, { 1, 1, 99, 17 } } },
        // Height 20: a top strip 2 wide centred on row 0.
        { 2, { { 20, 0, 2, 9 }, { 20, 98, 100, 9 }, { 2, 2, 98, 0 }, { 2, 2, 98, 18 } } },
        { 0, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.border);
        document = DocumentCell::create();
        auto p = paragraph();
        p->set_border_colour(colour);
        p->set_border_width(unit(c.border, unit_pixels));
        word(p, L"ab");
        document->layout(100, device);
        device.take_strips();
        document->render(device, 0, 0, 0, 1000);
        const auto strips = device.take_strips();
        ASSERT_EQ(strips.size(), c.strips.size());
        for (std::size_t i = 0; i < strips.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(strips[i].width, c.strips[i].width);
            EXPECT_EQ(strips[i].colour, 0xFFC80000u);
            ASSERT_EQ(strips[i].points.size(), 2u);
            EXPECT_EQ(strips[i].points[0].x, c.strips[i].x1);
            EXPECT_EQ(strips[i].points[1].x, c.strips[i].x2);
            EXPECT_EQ(strips[i].points[0].y, c.strips[i].y);
            EXPECT_EQ(strips[i].points[1].y, c.strips[i].y);
        }
    }

    // A background band of the default style and a container background cut to the band.
    document = DocumentCell::create();
    auto style = std::make_shared<Style>(*document->get_style(L"default"));
    style->set_background(255, 0, 0, 255);
    document->set_style(L"default", style);
    auto p = paragraph();
    p->set_background(colour);
    word(p, L"ab");
    document->layout(50, device);
    device.take_strips();
    // Drawn 5 pixels to the right and limited to rows 10 to 29. The document's background fills
    // the band first, and the container's goes over it.
    document->render(device, 5, 0, 10, 30);
    const auto strips = device.take_strips();
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_EQ(strips[0].width, 20u);
    EXPECT_EQ(strips[0].colour, 0xFF0000FFu);
    EXPECT_EQ(strips[0].points[0].x, 5);
    EXPECT_EQ(strips[0].points[1].x, 55);
    EXPECT_EQ(strips[0].points[0].y, 19);
    // Rows 10 to 15 of the paragraph (height 16).
    EXPECT_EQ(strips[1].width, 6u);
    EXPECT_EQ(strips[1].points[0].y, 10 + 3 - 1);
}

TEST_F(Layout, AnEmptyContainerIsAsHighAsItsMarginsAndBorders)
{
    auto p = paragraph();
    p->set_margins(unit(3, unit_pixels), ContainerCell::margin_top);
    p->set_margins(unit(5, unit_pixels), ContainerCell::margin_bottom);
    p->set_border_width(unit(2, unit_pixels));
    document->layout(100, device);
    // Margins and the border at top and bottom make 12 pixels without any text.
    EXPECT_EQ(p->height, 3 + 5 + 2 * 2);
    p->set_height(unit(20, unit_pixels));
    // At an unchanged width the earlier layout would be kept, so it is dropped for the new height
    // to count.
    document->invalidate_layout();
    document->layout(100, device);
    // The height set is that of the whole box, margins and borders included, so the result is 20
    // and not 32.
    EXPECT_EQ(p->height, 20);
    EXPECT_EQ(document->line_count(), 0);
}

TEST_F(Layout, LinesAreRecordedInDocumentOrder)
{
    // A line of the container, then the line of the block nested in its next
    // line (a line of a block alone has no height below its baseline and is
    // not recorded itself), then the container's line after the block.
    auto outer = paragraph();
    auto x = word(outer, L"x");
    auto inner = paragraph(outer);
    auto y = word(inner, L"y");
    auto z = word(outer, L"z");
    document->layout(100, device);
    const std::vector<Cell*> expected { x.get(), y.get(), z.get() };
    EXPECT_EQ(document->context().line_refs, expected);
    EXPECT_EQ(document->context().lines, 3);
    const std::vector<Cell*>& lines = document->context().line_refs;
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(lines[i - 1]->absolute_position().second, lines[i]->absolute_position().second) << i;
}

TEST_F(Layout, AnImageIsCutAtBothBandEdges)
{
    auto facet = std::make_shared<ShotFacet>();
    facet->set_size(10, 100);
    auto image = std::make_shared<ImageCell>(facet);
    image->hspace = unit(2, unit_pixels);
    auto p = paragraph();
    add_child(p, image);
    document->layout(100, device);
    // The space counts on both sides: 2 + 10 + 2 = 14.
    EXPECT_EQ(image->width, 14);
    EXPECT_EQ(image->height, 100);

    // The band cuts 20 rows off the top and 30 off the bottom. The facet is placed at row 20 with
    // a height of 50, and its crop starts at its own row 20, so the part in view does not shift.
    document->render(device, 0, 0, 20, 70);
    ASSERT_EQ(facet->shots.size(), 1u);
    EXPECT_EQ(facet->shots[0], (ShotFacet::shot { 2, 20, 10, 50, 20, 50 }));
    // The cut size is for the drawing alone. If it stayed, the next layout would take it for the
    // size of the image.
    EXPECT_EQ(facet->get_height(), 100);
    EXPECT_EQ(facet->get_width(), 10);
}

}
}
