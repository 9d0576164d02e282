// Rich text laid out with the glyph metrics of Liberation Sans (installed as
// "Arial"): the markup walk, breaking, alignment, metrics and extents, and
// the glyphs drawn on the real Direct3D stand-in against a frame composed
// from the glyph textures at the expected positions.

#include "engine_fixture.h"
#include "platform/d3d8/tests/device_fixture.h"

#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene2d.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/core/text3d.h"
#include "yarro3d/render/texture_library.h"

#include <string>
#include <vector>

using namespace yarro3d_test;
using yarro3d::rich_text;
using yarro3d::rich_text_line;
using yarro3d::text3d;

namespace {

// Device, frame vectors and pixel indexing (y * k_width + x) share these two sizes, so a change
// here reaches the drawing tests at once.
constexpr int k_width = 320;
constexpr int k_height = 96;
constexpr uint32_t k_white = 0xFFFFFFFF;

using Lines = std::vector<std::vector<std::string>>;

// Supplies an engine on a real device, a reference font, and two ways of predicting results: w()
// gives widths from the glyph cells and compose() paints the expected picture. Both read the same
// glyph textures the engine uses, so the tests hold whatever pixel widths the installed font
// yields.
class RichTextTest : public EngineTest {
protected:
    // The order matters: the base fixture first, then the device the engine is created on, and
    // only then the texture library, which is fetched from the running engine.
    void SetUp() override
    {
        EngineTest::SetUp();
        device = make_device(k_width, k_height);
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        textures = yarro3d::current_texture_library();
        // Asked for with the same face, size and style as the objects from make(), so tests can
        // compare a run's font with this pointer instead of comparing its fields.
        arial16 = textures->get_glyph_texture("Arial", 16, 0, 0);
        ASSERT_NE(arial16, nullptr);
    }

    // Objects are released while the engine is still up. An object that was handed to a scene must
    // not be in the list, or it would be given up twice.
    void TearDown() override
    {
        for (text3d* t : objects)
            t->release();
        EngineTest::TearDown();
    }

    /// A white Arial 16 text object with the box (0: unlimited).
    text3d* make(uint16_t width = 0, uint16_t height = 0)
    {
        auto* t = static_cast<text3d*>(get_iobjslib()->create_text3d("Arial", 16, 0));
        // Registered at once, so that the object is released even when an assertion ends the test
        // early.
        objects.push_back(t);
        // Set even when 0, because a new text object starts with a box as large as the viewport,
        // which would bring in breaks and alignment.
        t->set_width(width);
        t->set_height(height);
        // White leaves the texel colours unchanged when they are multiplied by the text colour.
        t->set_colour_word(k_white);
        return t;
    }

    /// The width of the text in the font, from its glyph cells.
    int w(const std::string& text, const yarro3d::glyph_texture* font = nullptr) const
    {
        // A null font means the Arial 16 reference.
        font = font ? font : arial16;
        const SIZE size = textures->get_texture_size(font->texture);
        float sum = 0;
        // Read as unsigned, so a byte above 127 cannot turn into a negative index. Cells start at
        // character 32, which is why control characters are skipped.
        for (unsigned char c : text)
            if (c >= 32)
                sum += (font->cells[c - 32][3] - font->cells[c - 32][1]) * static_cast<float>(size.cx);
        // Cells hold fractions of the texture, with 1 as the left and 3 as the right edge: on a
        // 256 pixel wide texture, 0.25 to 0.3125 is 16 pixels. The fraction is cut off once, after
        // the whole sum.
        return static_cast<int>(sum);
    }

    // Reduces a layout to the strings of its runs, line by line. Empty runs are kept, so a line
    // holding one empty run, { "" }, differs from a line without runs, {}.
    static Lines texts(const rich_text& layout)
    {
        Lines out;
        for (const rich_text_line& line : layout.lines()) {
            out.emplace_back();
            for (const auto& run : line.runs)
                out.back().push_back(run.text.GetString());
        }
        return out;
    }

    /// The back buffer after drawing the objects on black.
    std::vector<D3DCOLOR> draw(std::initializer_list<text3d*> list, D3DCOLOR background = 0)
    {
        // The stencil is cleared along with the colour, so masks left by an earlier clipped draw
        // cannot affect this one. The alpha byte is forced to 255 whatever background is passed.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000 | background, 1.0f,
                      0);
        device->BeginScene();
        for (text3d* t : list)
            t->draw();
        device->EndScene();
        return back_buffer();
    }

    // Kept apart from draw() for tests that clear and begin the scene themselves.
    std::vector<D3DCOLOR> back_buffer()
    {
        std::vector<D3DCOLOR> pixels = d3d8_test::read_back_buffer(device);
        // Guarantees the full pixel count, so that expect_frame can index every position even
        // after an empty read.
        pixels.resize(k_width * k_height); // black where it cannot be read
        return pixels;
    }

    /// Composes the glyphs of text onto the expected frame from (x, y), each
    /// space widened by the pixels listed for it in turn.
    void compose(std::vector<D3DCOLOR>& frame, const std::string& text, int x, int y,
                 const yarro3d::glyph_texture* font = nullptr, uint32_t colour = k_white,
                 std::vector<int> space_extras = {})
    {
        font = font ? font : arial16;
        const SIZE size = textures->get_texture_size(font->texture);
        size_t space = 0;
        for (unsigned char c : text) {
            if (c < 32)
                continue;
            // The extra goes in before the space's own width. The list is used up in order, and
            // spaces beyond its end get nothing: { 2, 3 } moves the text after the first space by
            // 2 and after the second by 5 in total.
            if (c == ' ' && space < space_extras.size())
                x += space_extras[space++];
            // Entries 1 to 4 are left, top, right and bottom as fractions of the texture;
            // multiplied by its size they become texel positions and the glyph's width and height.
            const float* cell = font->cells[c - 32];
            const int left = static_cast<int>(cell[1] * static_cast<float>(size.cx));
            const int top = static_cast<int>(cell[2] * static_cast<float>(size.cy));
            const int gw = static_cast<int>((cell[3] - cell[1]) * static_cast<float>(size.cx));
            const int gh = static_cast<int>((cell[4] - cell[2]) * static_cast<float>(size.cy));
            for (int j = 0; j < gh; ++j)
                for (int i = 0; i < gw; ++i) {
                    // Pixels outside the frame are dropped one by one, so text may run over an
                    // edge without writing past the vector, while x still advances by the full
                    // glyph.
                    if (x + i < 0 || x + i >= k_width || y + j < 0 || y + j >= k_height)
                        continue;
                    // The sampler takes these by address, so each pixel gets fresh copies and left
                    // and top stay as they are.
                    int tx = left + i, ty = top + j;
                    const DWORD texel = textures->sample_texel(font->texture, &tx, &ty);
                    // Texel alpha and text alpha multiply: an opaque texel in a colour with alpha
                    // 128 gives 128 / 255, about 0.5.
                    const double alpha = (texel >> 24) / 255.0 * (colour >> 24) / 255.0;
                    D3DCOLOR& out = frame[(y + j) * k_width + x + i];
                    // Only the three colour bytes are filled in, so the top byte of a composed
                    // pixel stays 0, as in the frames from black().
                    D3DCOLOR blended = 0;
                    for (int shift = 0; shift < 24; shift += 8) {
                        const double source = ((texel >> shift) & 0xFF) * ((colour >> shift) & 0xFF) / 255.0;
                        const double under = (out >> shift) & 0xFF;
                        // Adding 0.5 rounds to the nearest value: 255 at half alpha over black is
                        // 127.5 and is stored as 128.
                        blended |= static_cast<D3DCOLOR>(source * alpha + under * (1 - alpha) + 0.5) << shift;
                    }
                    // Written back into the frame, so a later glyph that overlaps blends over this
                    // one.
                    out = blended;
                }
            x += gw;
        }
    }

    /// Every channel of every pixel within 3 of the expected frame.
    static void expect_frame(const std::vector<D3DCOLOR>& actual, const std::vector<D3DCOLOR>& expected)
    {
        // Counts the expected pixels that are not 0. An expected frame left empty by mistake would
        // match a blank drawing, and the check at the end turns that into a failure.
        int lit = 0;
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < k_width; ++x) {
                const D3DCOLOR a = actual[y * k_width + x], e = expected[y * k_width + x];
                lit += e != 0;
                // Covers the three low bytes; the alpha byte is not compared.
                for (int shift = 0; shift < 24; shift += 8) {
                    // Converted to int before subtracting, since an unsigned difference would wrap
                    // to a huge value when the expected channel is the brighter one.
                    const int difference
                        = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((e >> shift) & 0xFF);
                    // Stops at the first bad pixel instead of reporting thousands. It leaves only
                    // this function; the calling test carries on.
                    ASSERT_LE(std::abs(difference), 3) << "pixel " << x << "," << y << std::hex << " drawn " << a
                                                       << " expected " << e;
                }
            }
        EXPECT_GT(lit, 0);
    }

    static std::vector<D3DCOLOR> black(D3DCOLOR background = 0)
    {
        // The value fills whole words, so with the default the alpha byte is 0 as well.
        return std::vector<D3DCOLOR>(k_width * k_height, background);
    }

    IDirect3DDevice8* device = nullptr;
    yarro3d::texture_library* textures = nullptr;
    yarro3d::glyph_texture* arial16 = nullptr;
    // Released in TearDown; filled by make() and by tests that create an object themselves.
    std::vector<text3d*> objects;
};

// The box is unlimited here, so every line end in the results comes from the markup and none from
// the width.
TEST_F(RichTextTest, MarkupWalk)
{
    // Expected results are nested as lines of runs. After a br the new line opens with an empty
    // run, hence { "", "b" }, while the line after a closed paragraph starts directly with its
    // text.
    const struct {
        const char* name;
        const char* text;
        Lines lines;
    } cases[] = {
        { "empty text", "", {} },
        { "top-level end tag ends the layout", "ab</p>cd", { { "ab" } } },
        { "br with a slash is an end tag", "ab<br/>cd", { { "ab" } } },
        { "space before the name drops the tag", "a< p>b</p>c", { { "a", "b" } } },
        { "unknown tag dropped, content kept", "x<q>y</q>z", { { "x", "y" } } },
        { "'<' without '>' is text", "a < b", { { "a < b" } } },
        { "text, br, text", "a<br>b", { { "a" }, { "", "b" } } },
        { "two breaks leave an empty line", "a<br><br>b", { { "a" }, { "" }, { "", "b" } } },
        { "break before any text", "<br>a", { { "", "a" } } },
        { "text before a paragraph shares its line", "a<p>b</p>c", { { "a", "b" }, { "c" } } },
        { "paragraphs end their lines", "<p>a</p><p>b</p>", { { "a" }, { "b" } } },
        { "styles split runs, end at their end tag", "a<b>b</b>c", { { "a", "b", "c" } } },
        { "CR and LF dropped, tab kept", "a\r\nb\tc", { { "ab\tc" } } },
        { "entities stay as written", "a&amp;b", { { "a&amp;b" } } },
        { "unterminated elements end with the text", "<p><b>a", { { "a" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        text3d* t = make();
        // Measuring first matters for the empty text: on a fresh object set_text("") leaves
        // layout() null, as TextColourAndFont expects, whereas here a layout without lines must
        // exist.
        t->get_text_width();
        t->set_text(c.text);
        ASSERT_NE(t->layout(), nullptr);
        EXPECT_EQ(texts(*t->layout()), c.lines);
    }

    // Nesting as deep as the text allows costs no stack.
    std::string deep;
    // 200,000 open elements would exhaust the stack if each one cost a nested call.
    for (int i = 0; i < 200000; ++i)
        deep += "<i>";
    text3d* t = make();
    t->set_text((deep + "x</i>y").c_str());
    EXPECT_EQ(texts(*t->layout()), (Lines { { "x", "y" } }));
    // The single end tag closes only the innermost element, so "y" is still inside the others and
    // stays italic.
    EXPECT_EQ(t->layout()->lines()[0].runs[1].font->italic, 1);
}

// Box widths are derived from w(), so each case sits exactly on its limit: "ab cd" fits in a box
// of its own width and breaks when the box is one pixel narrower.
TEST_F(RichTextTest, GreedyBreaking)
{
    // The space a line breaks at is dropped, but a space that itself overflows is carried over to
    // begin the next line. A character wider than the box is still placed on the line after an
    // empty one, so the layout always moves forward.
    const struct {
        const char* name;
        const char* text;
        int box;
        Lines lines;
    } cases[] = {
        { "breaks at the last space", "ab cd", w("ab cd") - 1, { { "ab" }, { "cd" } } },
        { "a word wider than the box", "abcd", w("ab"), { { "ab" }, { "cd" } } },
        { "a first character that alone does not fit", "W", w("W") - 1, { { "" }, { "W" } } },
        { "the overflowing space begins the next line", "ab cd", w("ab"), { { "ab" }, { " c" }, { "d" } } },
        { "CR and LF never break", "ab\ncd", w("ab"), { { "ab" }, { "cd" } } },
        { "exactly fitting", "ab cd", w("ab cd"), { { "ab cd" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        text3d* t = make(static_cast<uint16_t>(c.box));
        t->set_text(c.text);
        EXPECT_EQ(texts(*t->layout()), c.lines);
    }

    // Width 0 is no right limit.
    text3d* unlimited = make(0);
    unlimited->set_text(std::string(200, 'W').c_str());
    EXPECT_EQ(unlimited->layout()->lines().size(), 1u);
    // The full width is reported, with no limit taken from the frame or the viewport.
    EXPECT_EQ(unlimited->get_text_width(), 200 * w("W"));
}

TEST_F(RichTextTest, AlignmentAndJustification)
{
    text3d* t = make(100);
    // Six lines: centred, right and justified, then two whose alignment is not recognised, and the
    // text after the last paragraph, which must not inherit anything from it.
    t->set_text("<p align=\"CENTER\">ab</p><p align=\"right\">ab</p><p align=\"justify\">a b c</p>"
                "<p align=\"middle\">ab</p><P ALIGN=\"right\">ab</P>ab");
    const auto& lines = t->layout()->lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].runs[0].x, (100 - w("ab")) / 2);
    EXPECT_EQ(lines[1].runs[0].x, 100 - w("ab"));
    const auto& justified = lines[2].runs[0];
    // The pixels left over in the box: a text 70 wide in a box of 100 leaves 30.
    const int spread = 100 - w("a b c");
    EXPECT_EQ(justified.x, 0);
    // The extra is the total for the run, not the amount per space, and it is part of the run's
    // width: 70 + 30 gives 100.
    EXPECT_EQ(justified.justification_extra, spread);
    EXPECT_EQ(justified.width, 100);
    EXPECT_EQ(lines[2].alignment, rich_text::align_justify);
    // An unknown value and an attribute name not written exactly "align" leave the alignment.
    EXPECT_EQ(lines[3].runs[0].x, 0);
    EXPECT_EQ(lines[4].runs[0].x, 0);
    EXPECT_EQ(lines[5].runs[0].x, 0);

    // Two runs: the second moves right by the first's share.
    text3d* two = make(100);
    // The line has three spaces, one in the first run and two in the second, so the runs take one
    // third and two thirds of the leftover.
    two->set_text("<p align=\"justify\">a b<b> c d</b></p>");
    const auto& runs = two->layout()->lines()[0].runs;
    ASSERT_EQ(runs.size(), 2u);
    // The second run is bold and has to be measured in its own font. With 20 pixels left a share
    // is 6.67: the first run gets 6, the second 13, and the second starts 6 further right.
    const float share = static_cast<float>(100 - w("a b") - w(" c d", runs[1].font)) / 3;
    EXPECT_EQ(runs[0].justification_extra, std::trunc(share));
    EXPECT_EQ(runs[1].justification_extra, std::trunc(2 * share));
    EXPECT_EQ(runs[1].x, w("a b") + std::trunc(share));
    // Compared with the end of the last run instead of 100, because cutting both fractions can
    // lose a pixel: 6 + 13 is 19 of 20.
    EXPECT_EQ(two->get_text_width(), static_cast<int>(runs[1].x + runs[1].width));

    // Without a right edge every alignment lays out left.
    text3d* unlimited = make(0);
    unlimited->set_text("<p align=\"right\">ab</p><p align=\"justify\">a b</p>");
    for (const auto& line : unlimited->layout()->lines())
        EXPECT_EQ(line.runs[0].x, 0);
}

TEST_F(RichTextTest, StylesColoursAndSizes)
{
    // Each text is put between "x" and "y", so run 1 carries the style under test and run 2 shows
    // what is left after the end tag. Colours are alpha first: "#12" fills only red and gives
    // 0xFF120000. A nested sup shrinks the size already reduced, 16 to 10 to 6.
    const struct {
        const char* name;
        const char* text;
        uint32_t colour;
        int size;
        int bold;
        int italic;
        int mode;
    } cases[] = {
        { "upper-case colour", "<font color=\"#FF0000\">a</font>", 0xFFFF0000, 16, 0, 0, 0 },
        { "lower-case digits count 0", "<font color=\"#ff00A0\">a</font>", 0xFF0000A0, 16, 0, 0, 0 },
        { "#0 is transparent black", "<font color=\"#0\">a</font>", 0, 16, 0, 0, 0 },
        { "missing digits count 0", "<font color=\"#12\">a</font>", 0xFF120000, 16, 0, 0, 0 },
        { "size", "<font size=\"20\">a</font>", k_white, 20, 0, 0, 0 },
        { "one quote reads no attribute", "<font size=\"20>a</font>", k_white, 16, 0, 0, 0 },
        { "size the glyphs cannot take keeps the font", "<font size=\"0\">a</font>", k_white, 16, 0, 0, 0 },
        { "b", "<b>a</b>", k_white, 16, 1, 0, 0 },
        { "strong", "<strong>a</strong>", k_white, 16, 1, 0, 0 },
        { "em is bold", "<em>a</em>", k_white, 16, 1, 0, 0 },
        { "i", "<I>a</I>", k_white, 16, 0, 1, 0 },
        { "u changes nothing", "<u>a</u>", k_white, 16, 0, 0, 0 },
        { "sup", "<sup>a</sup>", k_white, 10, 0, 0, 1 },
        { "sub", "<sub>a</sub>", k_white, 10, 0, 0, 2 },
        { "sup in sup", "<sup><sup>a</sup></sup>", k_white, 6, 0, 0, 1 },
        { "style inside colour", "<font color=\"#00FF00\"><b>a</b></font>", 0xFF00FF00, 16, 1, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        text3d* t = make();
        t->set_text((std::string("x") + c.text + "y").c_str());
        const Lines expected { { "x", "a", "y" } };
        // Fatal, because the checks below index runs 1 and 2 directly.
        ASSERT_EQ(texts(*t->layout()), expected);
        const auto& runs = t->layout()->lines()[0].runs;
        EXPECT_EQ(runs[1].colour, c.colour);
        EXPECT_EQ(runs[1].font->size, c.size);
        EXPECT_EQ(runs[1].font->bold, c.bold);
        EXPECT_EQ(runs[1].font->italic, c.italic);
        EXPECT_EQ(runs[1].vertical_mode, c.mode);
        // What the element changed ends with it.
        EXPECT_EQ(runs[2].colour, k_white);
        // The very same glyph texture is required, not merely one of equal size and style.
        EXPECT_EQ(runs[2].font, arial16);
        EXPECT_EQ(runs[2].vertical_mode, 0);
    }

    text3d* face = make();
    // The face may be a list separated by semicolons. The glyph texture keeps the whole list as
    // its name, including a face that does not exist.
    face->set_text("<font face=\"No Such Face;DejaVu Sans\" size=\"12\">a</font>");
    EXPECT_STREQ(face->layout()->lines()[0].runs[0].font->fonts.GetString(), "No Such Face;DejaVu Sans");
}

TEST_F(RichTextTest, MetricsAndExtent)
{
    // Size 10 is what a superscript or subscript in 16 point text is drawn with, see
    // StylesColoursAndSizes.
    const yarro3d::glyph_texture* small = textures->get_glyph_texture("Arial", 10, 0, 0);
    const auto& m16 = arial16->metrics;
    // Half the height of a small glyph cell, cut to whole pixels: a cell 13 high gives 6. The same
    // value is expected for the subscript "d", so cells of one font must be equally high.
    const int half = static_cast<int>((small->cells['b' - 32][4] - small->cells['b' - 32][2])
                                      * static_cast<float>(textures->get_texture_size(small->texture).cy) * 0.5f);
    text3d* t = make();
    // Lines: a superscript, a subscript, an empty one between the two breaks, and plain text.
    t->set_text("a<sup>b</sup><br>c<sub>d</sub><br><br>ee");
    const auto& lines = t->layout()->lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].ascent, m16.tmAscent);
    EXPECT_EQ(lines[0].descent, m16.tmDescent);
    EXPECT_EQ(lines[0].superscript_extent, half);
    EXPECT_EQ(lines[0].subscript_extent, 0);
    // The line height never falls below the font size, here 16.
    EXPECT_EQ(lines[0].line_height, std::max<int>(16, m16.tmAscent + m16.tmDescent));
    // A superscript adds its extent in full above the line.
    EXPECT_EQ(lines[0].advance(), m16.tmAscent + m16.tmDescent + half);
    EXPECT_EQ(lines[1].subscript_extent, half);
    // A subscript reaches into the descent first and adds only what sticks out: with a descent of
    // 4, a half of 6 makes it 6, a half of 3 leaves 4.
    EXPECT_EQ(lines[1].advance(), m16.tmAscent + std::max<int>(m16.tmDescent, half));
    // The empty line of two breaks counts the font of its break.
    EXPECT_EQ(lines[2].advance(), m16.tmAscent + m16.tmDescent);
    EXPECT_EQ(t->get_text_height(), static_cast<int>(lines[0].advance() + lines[1].advance() + lines[2].advance()
                                                     + lines[3].advance()));
    // The widest line counts, each run measured in its own font.
    EXPECT_EQ(t->get_text_width(), std::max(w("a") + w("b", small), w("ee")));

    // No text was ever set, so there is nothing to measure and both extents are 0.
    text3d* empty = make();
    EXPECT_EQ(empty->get_text_width(), 0);
    EXPECT_EQ(empty->get_text_height(), 0);
}

TEST_F(RichTextTest, ParagraphsDrawAtTheirGlyphPositions)
{
    text3d* t = make(120);
    // An offset from the origin shows that the alignment is worked out inside the box and the
    // position added afterwards.
    t->set_x(10);
    t->set_y(4);
    t->set_text("<p>ab</p><p align=\"center\">ab</p><p align=\"right\">ab</p><p align=\"justify\">a b c</p>");
    const int line = arial16->metrics.tmAscent + arial16->metrics.tmDescent;
    std::vector<D3DCOLOR> expected = black();
    compose(expected, "ab", 10, 4);
    compose(expected, "ab", 10 + (120 - w("ab")) / 2, 4 + line);
    compose(expected, "ab", 10 + 120 - w("ab"), 4 + 2 * line);
    // The spread is carried from space to space: 5 pixels over two spaces give 2 then 3.
    const int spread = 120 - w("a b c");
    // Whole pixels only: the first space gets the half rounded down and the second gets the rest,
    // so the last glyph ends at the box edge even for an odd spread.
    const int first = spread / 2;
    compose(expected, "a b c", 10, 4 + 3 * line, nullptr, k_white, { first, spread - first });
    expect_frame(draw({ t }), expected);

    // Fixes the leftover at exactly 5 pixels, so the uneven case is tested whatever the font's
    // widths are.
    text3d* five = make(static_cast<uint16_t>(w("a b c") + 5));
    five->set_text("<p align=\"justify\">a b c</p>");
    std::vector<D3DCOLOR> spread_five = black();
    compose(spread_five, "a b c", 0, 0, nullptr, k_white, { 2, 3 });
    expect_frame(draw({ five }), spread_five);
}

TEST_F(RichTextTest, SuperscriptSubscriptAndColour)
{
    const yarro3d::glyph_texture* small = textures->get_glyph_texture("Arial", 10, 0, 0);
    const int half = static_cast<int>((small->cells['b' - 32][4] - small->cells['b' - 32][2])
                                      * static_cast<float>(textures->get_texture_size(small->texture).cy) * 0.5f);
    text3d* t = make();
    t->set_text("a<sup>b</sup><br>a<sub>b</sub><br><font color=\"#FF8000\">c</font>");
    std::vector<D3DCOLOR> expected = black();
    const int ascent = arial16->metrics.tmAscent;
    // Line 1: the superscript's extent pushes the line down; the superscript stands above it.
    compose(expected, "a", 0, half);
    // The superscript's top is at the line's own top, while the normal text starts lower by its
    // extent.
    compose(expected, "b", w("a"), 0, small);
    const int second = ascent + arial16->metrics.tmDescent + half;
    compose(expected, "a", 0, second);
    // The top of the subscript lies half its height above the baseline, so the other half hangs
    // below it.
    compose(expected, "b", w("a"), second + ascent - half, small);
    // Only the part of the subscript deeper than the descent moves the third line down.
    const int third = second + ascent + std::max<int>(arial16->metrics.tmDescent, half);
    compose(expected, "c", 0, third, nullptr, 0xFFFF8000);
    expect_frame(draw({ t }), expected);
}

TEST_F(RichTextTest, OverflowSuffixAndLinesBelowTheBox)
{
    const int line = arial16->metrics.tmAscent + arial16->metrics.tmDescent;
    // Without a suffix a line is drawn when its top lies within the box.
    text3d* plain = make(200, static_cast<uint16_t>(line + line / 2));
    plain->set_text("ab<br>cd<br>ee");
    std::vector<D3DCOLOR> both = black();
    compose(both, "ab", 0, 0);
    compose(both, "cd", 0, line);
    expect_frame(draw({ plain }), both);

    text3d* t = make(200, static_cast<uint16_t>(line + line / 2));
    t->set_overflow_suffix("...");
    // A suffix alone does not create a layout; it is set again below once there is text.
    EXPECT_EQ(t->layout(), nullptr);
    t->set_text("ab<br>cd");
    t->set_overflow_suffix("...");
    std::vector<D3DCOLOR> expected = black();
    // With a suffix, the second line has to go because it does not fit completely, and the first
    // line takes the dots to show that text is missing.
    compose(expected, "ab...", 0, 0);
    expect_frame(draw({ t }), expected);
    // Exists after a draw; the expected text is then found in its first run.
    ASSERT_NE(t->layout()->suffixed_line(), nullptr);
    EXPECT_STREQ(t->layout()->suffixed_line()->runs[0].text.GetString(), "ab...");
    // Drawn again from the kept line.
    expect_frame(draw({ t }), expected);

    // A run too narrow for the suffix goes; the one before it takes the suffix in place of its end.
    const yarro3d::glyph_texture* bold = textures->get_glyph_texture("Arial", 16, 0, 1);
    // Exactly as wide as the first line and one line high, so nothing wraps by width, "x" falls
    // below the box, and the suffix finds no free room.
    text3d* narrow = make(static_cast<uint16_t>(w("abcd") + w("i", bold)), static_cast<uint16_t>(line));
    narrow->set_text("abcd<b>i</b><br>x");
    narrow->set_overflow_suffix("...");
    // Checks the layout before the cut, so a wrong break is not mistaken for a wrong suffix.
    ASSERT_EQ(texts(*narrow->layout()), (Lines { { "abcd", "i" }, { "", "x" } }));
    std::vector<D3DCOLOR> cut = black();
    // The bold "i" is gone, and "bcd" has been given up so that "a" and the dots fit.
    compose(cut, "a...", 0, 0);
    expect_frame(draw({ narrow }), cut);
}

TEST_F(RichTextTest, ClippedByTheStencil)
{
    text3d* t = make();
    t->set_x(10);
    t->set_y(10);
    t->set_text("WWWWWWWW");
    t->set_clip_rect(30, 0, 60, 20);
    // The masking quads leave the picture under the text as it was.
    constexpr D3DCOLOR background = 0x203040;
    std::vector<D3DCOLOR> expected = black(background);
    compose(expected, "WWWWWWWW", 10, 10);
    // The whole text is composed first, then everything outside the rectangle is reset. Left and
    // top edges belong to the visible part, right and bottom do not: columns 30 to 59 and rows 0
    // to 19 remain.
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width; ++x)
            if (x < 30 || x >= 60 || y >= 20)
                expected[y * k_width + x] = background;
    expect_frame(draw({ t }, background), expected);

    // The saved states come back: depth writes stay on, the stencil test off.
    DWORD value = 0;
    device->GetRenderState(D3DRS_STENCILENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(FALSE));
    device->GetRenderState(D3DRS_ZWRITEENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(TRUE));
    // The text object switches the depth test on again after drawing, and the device follows.
    device->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DZB_TRUE));

    // A clip rectangle away from the text draws nothing; four equal values clip nothing.
    t->set_clip_rect(200, 50, 300, 90);
    const std::vector<D3DCOLOR> nothing = draw({ t });
    // Compared directly, since expect_frame fails when no expected pixel is lit.
    EXPECT_EQ(nothing, black());
    // Needed to lift the previous rectangle, which would otherwise still hide the text.
    t->set_clip_rect(5, 5, 5, 5);
    std::vector<D3DCOLOR> whole = black();
    compose(whole, "WWWWWWWW", 10, 10);
    expect_frame(draw({ t }), whole);
}

// The 70 glyphs stay one run in the layout, so any division happens only while drawing. The frame
// then shows that no glyph is lost or shifted where one batch follows another.
TEST_F(RichTextTest, LongRunsDrawInBatches)
{
    text3d* t = make();
    const std::string text(70, 'i');
    t->set_text(text.c_str());
    ASSERT_EQ(t->layout()->lines()[0].runs.size(), 1u);
    std::vector<D3DCOLOR> expected = black();
    compose(expected, text, 0, 0);
    expect_frame(draw({ t }), expected);
}

// --- text objects ---------------------------------------------------------------------

using TextObjectTest = RichTextTest;

TEST_F(TextObjectTest, MadeByTheObjectsLibrary)
{
    // A null face and a size of -1 ask for the defaults checked below: Times New Roman, 12, opaque
    // black, at position 0.
    yarro3d::itext* itf = get_iobjslib()->create_text3d(nullptr, -1, 0);
    auto* t = static_cast<text3d*>(itf);
    objects.push_back(t);
    EXPECT_STREQ(t->face().GetString(), "Times New Roman");
    EXPECT_EQ(t->size(), 12);
    EXPECT_EQ(t->colour(), 0xFF000000u);
    EXPECT_EQ(t->get_x(), 0);
    // The box starts as large as the current viewport.
    yarro3d::iviewport* current = get_ivplib()->get_current_viewport();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(t->get_width(), current->get_width());
    EXPECT_EQ(t->get_height(), current->get_height());

    // Addresses are compared as void pointers. The bases of an object can lie at different
    // addresses, so each answer must be the pointer already converted to the requested interface.
    const struct {
        const _Y3DGUID* iid;
        void* expected;
    } answers[] = {
        { &yarro3d::iid_ivisibleobject, t->as_visible() },
        { &yarro3d::iid_ibutton, static_cast<yarro3d::ibutton*>(t) },
        { &yarro3d::iid_itext, itf },
        { &yarro3d::iid_ibase, t->as_ibase() },
        { &yarro3d::iid_isprite, t->as_isprite() },
        { &yarro3d::iid_iloadable, nullptr },
        { &yarro3d::iid_icontrolledobject, nullptr },
        { &yarro3d::iid_ipluginsupport, nullptr },
    };
    for (const auto& a : answers) {
        void* out = nullptr;
        // Refused interfaces must return false and leave a null pointer behind.
        EXPECT_EQ(t->query_interface(a.iid, &out), a.expected != nullptr);
        EXPECT_EQ(out, a.expected);
    }
}

TEST_F(TextObjectTest, TextColourAndFont)
{
    text3d* t = make();
    // Without earlier text, an empty or null string changes nothing: the result is 0 and no layout
    // is made. Once there has been text, the empty string counts as a change and yields a layout
    // without lines.
    EXPECT_EQ(t->set_text(""), 0);
    EXPECT_EQ(t->set_text(nullptr), 0);
    EXPECT_EQ(t->layout(), nullptr);

    EXPECT_EQ(t->set_text("ab"), 1);
    EXPECT_STREQ(t->get_text(), "ab");
    EXPECT_EQ(t->get_text_width(), w("ab"));
    EXPECT_EQ(t->set_text(""), 1);
    EXPECT_STREQ(t->get_text(), "");
    EXPECT_TRUE(t->layout()->lines().empty());
    EXPECT_EQ(t->get_text_width(), 0);

    t->set_text("ab");
    // Arguments are red, green, blue, alpha, and the word holds alpha on top. The new colour must
    // also reach the runs of the existing layout without the text being set again.
    t->set_colour(255, 0, 0, 128);
    EXPECT_EQ(t->colour(), 0x80FF0000u);
    EXPECT_EQ(t->layout()->lines()[0].runs[0].colour, 0x80FF0000u);
    // Only the low byte of each argument counts: 0x1FF gives FF, 0x100 gives 00, 0x2AB gives AB
    // and -1 gives FF.
    t->set_colour(0x1FF, 0x100, 0x2AB, -1);
    EXPECT_EQ(t->colour(), 0xFFFF00ABu);

    // The style alone is not compared.
    t->set_font("Arial", 16, 3);
    EXPECT_EQ(t->style(), 0);
    EXPECT_EQ(t->layout()->lines()[0].runs[0].font, arial16);
    // The size -1 differs from the current 16, so the call goes through: style 1 turns bold on,
    // while the size stays 16.
    t->set_font("Arial", -1, 1);
    EXPECT_EQ(t->size(), 16);
    EXPECT_EQ(t->layout()->lines()[0].runs[0].font->bold, 1);
    // A style of -1 keeps the present one, so the new face is still bold.
    t->set_font("DejaVu Sans", 20, -1);
    const yarro3d::glyph_texture* font = t->layout()->lines()[0].runs[0].font;
    EXPECT_STREQ(font->fonts.GetString(), "DejaVu Sans");
    EXPECT_EQ(font->size, 20);
    EXPECT_EQ(font->bold, 1);
    EXPECT_EQ(font->italic, 0);
    t->set_font_size(10);
    EXPECT_EQ(t->layout()->lines()[0].runs[0].font->size, 10);
    // Style 2 is italic alone and replaces bold; the call takes effect because the face and size
    // differ from the current ones.
    t->set_font("Arial", 16, 2);
    EXPECT_EQ(t->layout()->lines()[0].runs[0].font->italic, 1);
    EXPECT_EQ(t->layout()->lines()[0].runs[0].font->bold, 0);

    // A new box width lays the text out again.
    t->set_font("Arial", 16, 0);
    t->set_text("ab cd");
    EXPECT_EQ(t->layout()->lines().size(), 1u);
    // One letter too narrow for "ab cd", so the line goes back to the space and breaks there.
    t->set_width(static_cast<uint16_t>(w("ab c")));
    EXPECT_EQ(texts(*t->layout()), (Lines { { "ab" }, { "cd" } }));
}

TEST_F(TextObjectTest, HitTestOnTheTextRectangle)
{
    text3d* t = make();
    t->set_x(10);
    t->set_y(20);
    t->set_text("ab");
    const int right = 10 + w("ab");
    const int bottom = 20 + arial16->metrics.tmAscent + arial16->metrics.tmDescent;
    // A hit returns 1 and a miss -1. All four edges belong to the rectangle: right and bottom
    // themselves hit, one pixel further misses.
    const struct {
        int x, y, result;
    } cases[] = {
        { 10, 20, 1 }, { right, bottom, 1 }, { right + 1, bottom, -1 }, { right, bottom + 1, -1 },
        { 9, 20, -1 }, { 10, 19, -1 }, { 15, 25, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // hit_test takes the coordinates by address, so they need variables of the exact type.
        const uint16_t x = static_cast<uint16_t>(c.x), y = static_cast<uint16_t>(c.y);
        EXPECT_EQ(t->as_isprite()->hit_test(&x, &y), c.result);
    }
    float bounds = 0;
    EXPECT_FALSE(t->get_bounds(&bounds, &bounds, &bounds, &bounds));
    EXPECT_EQ(t->get_texture(), -1);
}

TEST_F(TextObjectTest, DrawnByTheSceneAndAtOnceBySetTextAt)
{
    yarro3d::scene2d* layers = yarro3d::scene2d_of(get_iscenelib()->get_scene2d()->get_scene());
    ASSERT_NE(layers, nullptr);
    // The scene's objects are destroyed with the engine.
    auto* t = static_cast<text3d*>(get_iobjslib()->create_text3d("Arial", 16, 0));
    layers->add_sprite(t->as_isprite(), 3);
    t->set_colour_word(k_white);
    t->set_x(40);
    t->set_y(30);
    t->set_text("Hi <b>there</b>");
    const yarro3d::glyph_texture* bold = textures->get_glyph_texture("Arial", 16, 0, 1);
    std::vector<D3DCOLOR> expected = black();
    // The trailing space is kept, because the bold word starts after its width.
    compose(expected, "Hi ", 40, 30);
    compose(expected, "there", 40 + w("Hi "), 30, bold);

    // Cleared and begun by hand, because here the scene draws the text and not the fixture's
    // draw().
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    layers->draw_layer(0, 3, yarro3d::scene2d::equal);
    device->EndScene();
    expect_frame(back_buffer(), expected);
    EXPECT_EQ(layers->hit(45, 35, 3, yarro3d::scene2d::equal), t);
    EXPECT_EQ(layers->hit(20, 35, 3, yarro3d::scene2d::equal), nullptr);

    // A hidden text is neither drawn nor hit.
    t->set_visible(0);
    EXPECT_EQ(layers->hit(45, 35, 3, yarro3d::scene2d::equal), nullptr);

    text3d* at = make();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    // Called between BeginScene and EndScene because it draws immediately. The position loses its
    // fraction, 5.7 to 5 and 6.2 to 6.
    EXPECT_EQ(at->set_text_at(5.7f, 6.2f, 0xFF00FF00, "ab", 0), 1);
    device->EndScene();
    EXPECT_EQ(at->get_x(), 5);
    EXPECT_EQ(at->get_y(), 6);
    std::vector<D3DCOLOR> green = black();
    compose(green, "ab", 5, 6, nullptr, 0xFF00FF00);
    expect_frame(back_buffer(), green);
}

} // namespace
