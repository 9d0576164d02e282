/*
 * Tests the HTML reader from bytes to cells: a string goes in through a memory stream and the
 * resulting cell tree is inspected. Most tests call read and then look at the document through
 * dump, which shows its structure, state_at, which tells the formatting in force at a word, or
 * helpers that collect lines, words or cells of a type. These collectors rest on each_cell, whose
 * document order lets a marker be seen before the words it governs. Clipboard tests share the
 * system clipboard and first put a placeholder there, so content left by an earlier test cannot
 * make them pass. Encoding tests take their expected words from libxml2's XML reader.
 */
#include "platform/win32/clipboard.h"
#include "platform/win32/windows.h"
#include "src/rtl/stream.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/zel/clipboard.h"
#include "src/zel/html/html_document.h"
#include "src/zel/html/html_parser.h"
#include "src/zel/rich_format/rf_cell.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/rich_format/rf_table.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// The fuzz target's entry point, called directly here so that an input is also laid out and drawn,
// not just parsed. C linkage has to match the definition, which must be linked into the tests.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zel::html {
namespace {

using rf::Cell;
using rf::ColourCell;
using rf::ContainerCell;
using rf::DocumentCell;
using rf::FontCell;
using rf::WordCell;

// The size is passed along, so the bytes may contain zeros, as UTF-16 text does. The stream is set
// back to its start after writing so that the reader begins at the first byte.
std::shared_ptr<kav::Stream> memory_stream(const std::string& bytes)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    stream->rseek(0, kav::seek_begin);
    return stream;
}

// Gives null when the run fails, which tests use to tell a refused source from an empty document.
// The parser is gone when this returns, so the document has to stand without it.
std::shared_ptr<DocumentCell> read(const std::string& html, std::shared_ptr<rf::Style> style = nullptr)
{
    HTMLParser parser;
    parser.set_source(memory_stream(html));
    // Set on request only; otherwise the parser keeps the style it has by itself.
    if (style)
        parser.set_style(style);
    if (!parser.run())
        return nullptr;
    return parser.get_document();
}

/// The font a marker applies, following references.
const FontCell& effective(const FontCell& marker)
{
    // A marker written at a closing tag refers to an earlier marker instead of holding a font.
    // Casting a null reference gives null, so a marker without one is its own answer. The
    // recursion also follows chains of several references.
    if (const auto* referred = dynamic_cast<const FontCell*>(marker.reference.get()))
        return effective(*referred);
    return marker;
}

// Follows references as for fonts, but the result may be null, which describe writes as "none".
std::shared_ptr<Color> effective(const ColourCell& marker)
{
    if (const auto* referred = dynamic_cast<const ColourCell*>(marker.reference.get()))
        return effective(*referred);
    return marker.colour;
}

std::string describe(const Color* colour)
{
    if (!colour)
        return "none";
    std::ostringstream text;
    // The order is alpha, red, green, blue, so opaque black reads "255,0,0,0".
    text << (*colour)[0] << ',' << (*colour)[1] << ',' << (*colour)[2] << ',' << (*colour)[3];
    return text.str();
}

// Writes face, size/unit, weight, style and vertical position. "Tahoma 14/4 175 1 2" is thus 14
// points (unit 4, pixels being 1), bold at 175, italic at 1 and subscript at 2; superscript is 1
// and normal weight 100.
std::string describe(const logical_font& font, const rf::font_extra& extra)
{
    std::ostringstream text;
    // Narrows character by character, which is right for the ASCII face names used here and would
    // garble others.
    std::string face(font.face.begin(), font.face.end());
    text << face << ' ' << font.size.value << '/' << font.size.kind << ' ' << font.weight.value << ' ' << font.style
         << ' ' << extra.vertical;
    return text.str();
}

/// The cell tree as text: blocks in brackets, tables and their cells marked,
/// markers with what they apply, words between bars.
void dump(const Cell& cell, std::wstring& out)
{
    if (const auto* word = dynamic_cast<const WordCell*>(&cell)) {
        // The bar stands in front of a word, so neighbouring words stay distinguishable: |a|b is
        // two words and |ab is one.
        out += L"|";
        out += word->text.view();
        return;
    }
    if (const auto* font = dynamic_cast<const FontCell*>(&cell)) {
        // Shows the font that takes effect, with "ref" added when the marker reached it through a
        // reference, so the dump tells a restoring marker from one with a font of its own.
        const FontCell& applied = effective(*font);
        const std::string text = describe(applied.font, applied.extra);
        out += L"{f " + std::wstring(text.begin(), text.end()) + (font->reference ? L" ref}" : L"}");
        return;
    }
    if (const auto* colour = dynamic_cast<const ColourCell*>(&cell)) {
        const std::string text = describe(effective(*colour).get());
        out += L"{c " + std::wstring(text.begin(), text.end()) + L"}";
        return;
    }
    if (const auto* anchor = dynamic_cast<const rf::AnchorCell*>(&cell)) {
        out += L"{a " + anchor->name + L"}";
        return;
    }
    if (const auto* container = dynamic_cast<const ContainerCell*>(&cell)) {
        // Tables and their cells are containers too, so the kind has to be asked for within this
        // branch to choose the brackets. Cells of a kind not handled here leave no trace in the
        // dump.
        const bool table = dynamic_cast<const rf::TableCell*>(&cell);
        const bool table_cell = dynamic_cast<const rf::TableCellCell*>(&cell);
        out += table ? L"<T" : table_cell ? L"<C" : L"[";
        for (const auto& child : container->children())
            dump(*child, out);
        out += table || table_cell ? L">" : L"]";
    }
}

std::wstring dump(const std::shared_ptr<DocumentCell>& document)
{
    // A null document gives empty text, so a failed read shows up as a plain mismatch.
    std::wstring out;
    if (document)
        dump(*document, out);
    return out;
}

/// Every cell in document order.
void each_cell(Cell& cell, const std::function<void(Cell&)>& visit)
{
    // The cell comes before its children. state_at depends on this order to have passed a marker
    // when it meets the word after it. The visitor must not add or remove children, because the
    // loop below is walking them.
    visit(cell);
    if (auto* container = dynamic_cast<ContainerCell*>(&cell)) {
        for (const auto& child : container->children())
            each_cell(*child, visit);
    }
}

/// What is in force when a word starts with text: the font and colour of the markers passed before it.
struct word_state {
    // Points into the document and is valid only while that lives; null when no word matched.
    WordCell* word = nullptr;
    std::string font;
    std::string colour;
};

// Walks the document while remembering the last font and colour seen, and takes a copy of both at
// the first word that begins with the text. The document must not be null.
word_state state_at(const std::shared_ptr<DocumentCell>& document, const std::wstring& text)
{
    word_state state;
    std::string font;
    std::string colour;
    each_cell(*document, [&](Cell& cell) {
        // Returning leaves just this visit, not the walk, so the test keeps later matches from
        // replacing the first one.
        if (state.word)
            return;
        if (auto* marker = dynamic_cast<FontCell*>(&cell)) {
            const FontCell& applied = effective(*marker);
            font = describe(applied.font, applied.extra);
        } else if (auto* marker = dynamic_cast<ColourCell*>(&cell)) {
            // A colour marker counts when it restores an earlier one or is flagged as setting the
            // text colour. Others are passed over, so they do not disturb the colour noted for the
            // text.
            if (marker->reference || (marker->flags & ColourCell::sets_text))
                colour = describe(effective(*marker).get());
        } else if (auto* word = dynamic_cast<WordCell*>(&cell)) {
            // Matches a prefix, since a word may carry the space behind it. Test texts therefore
            // need words with different beginnings.
            if (word->text.view().starts_with(text))
                state = { word, font, colour };
        }
    });
    return state;
}

/// The text of each block that holds words directly, without its line end.
std::vector<std::wstring> lines(const std::shared_ptr<DocumentCell>& document)
{
    std::vector<std::wstring> texts;
    each_cell(*document, [&](Cell& cell) {
        auto* container = dynamic_cast<ContainerCell*>(&cell);
        if (!container)
            return;
        std::wstring text;
        bool words = false;
        // Looks at direct children only. A nested block is visited in its own turn and gets its
        // own entry, so no word is counted twice.
        for (const auto& child : container->children()) {
            if (auto* word = dynamic_cast<WordCell*>(child.get())) {
                text += word->text;
                words = true;
            }
        }
        // Blocks without words of their own are left out, so an empty line does not appear in the
        // result; tests that care about one use dump or get_text.
        if (words)
            texts.push_back(text);
    });
    return texts;
}

/// Every word of the document, one after the other.
std::wstring document_words(const std::shared_ptr<DocumentCell>& document)
{
    // Joins the words across blocks without a separator, so it shows which text survived but not
    // how it was divided.
    std::wstring text;
    each_cell(*document, [&](Cell& cell) {
        if (auto* word = dynamic_cast<WordCell*>(&cell))
            text += word->text;
    });
    return text;
}

// Collects in document order and includes cells of types derived from T. The pointers belong to
// the document, which has to outlive them.
template <class T>
std::vector<T*> cells_of(const std::shared_ptr<DocumentCell>& document)
{
    std::vector<T*> found;
    each_cell(*document, [&](Cell& cell) {
        if (auto* typed = dynamic_cast<T*>(&cell))
            found.push_back(typed);
    });
    return found;
}

// Re-encodes the test text as UTF-16 without a byte order mark; a test that wants one puts it in
// front. The input must be well-formed UTF-8 of one to three bytes a character, because the
// following bytes are read without a check.
std::string utf16(const std::string& ascii_or_utf8, bool big_endian)
{
    std::wstring wide;
    // The test texts hold only characters of the basic plane.
    for (std::size_t i = 0; i < ascii_or_utf8.size();) {
        const auto c = static_cast<unsigned char>(ascii_or_utf8[i]);
        if (c < 0x80) {
            wide += static_cast<wchar_t>(c);
            i += 1;
        } else if (c < 0xE0) {
            // C3 A4 gives 3 << 6 plus 0x24, which is 0xE4.
            wide += static_cast<wchar_t>(((c & 0x1F) << 6) | (ascii_or_utf8[i + 1] & 0x3F));
            i += 2;
        } else {
            // E2 82 AC gives 0x2000 plus 0x80 plus 0x2C, which is 0x20AC.
            wide += static_cast<wchar_t>(((c & 0x0F) << 12) | ((ascii_or_utf8[i + 1] & 0x3F) << 6)
                | (ascii_or_utf8[i + 2] & 0x3F));
            i += 3;
        }
    }
    std::string bytes;
    for (wchar_t c : wide) {
        const char high = static_cast<char>((c >> 8) & 0xFF);
        const char low = static_cast<char>(c & 0xFF);
        // The character is cut into two bytes first and then written in the wanted order, so the
        // result does not depend on the machine's own byte order.
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

TEST(HtmlReader, EncodingsGiveTheSameCells)
{
    // The meta element still names utf-8 when the page is turned into UTF-16. Those cases match
    // only if the mark or the pattern of the bytes overrules the declaration.
    const std::string html = "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\" "
                             "content=\"text/html; charset=utf-8\"></head><body><p>Linse \xC3\xA4 \xCE\xA9 \xE2\x82\xAC</p></body></html>";
    const std::wstring expected = dump(read(html));
    // The reference is checked by itself first. Without this, a fault common to all encodings
    // would make the comparisons below agree on wrong text.
    ASSERT_NE(expected.find(L"|\u00E4 |\u03A9 |\u20AC"), std::wstring::npos) << std::string(expected.begin(), expected.end());
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "UTF-8 with a mark", "\xEF\xBB\xBF" + html },
        { "UTF-16LE with a mark", "\xFF\xFE" + utf16(html, false) },
        { "UTF-16BE with a mark", "\xFE\xFF" + utf16(html, true) },
        { "UTF-16LE without a mark", utf16(html, false) },
        { "UTF-16BE without a mark", utf16(html, true) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<DocumentCell> document = read(c.bytes);
        ASSERT_TRUE(document);
        EXPECT_EQ(dump(document), expected);
        // The byte order mark must be consumed and not show up as a character of the text.
        EXPECT_EQ(document->get_text().find(L'\uFEFF'), std::wstring::npos);
    }
    // Two bytes are fewer than the longest mark has, and must still come through as text.
    const std::shared_ptr<DocumentCell> tiny = read("ab");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(lines(tiny), std::vector<std::wstring>({ L"ab" }));
}

TEST(HtmlReader, DroppedAndTransparentContent)
{
    // The expected lines are whole blocks, so "ab" shows both that the middle part is gone and
    // that it left no break behind. A form takes its content with it, while an unknown element
    // loses its tags and keeps its text. In the long case the blanks on both sides of the hr
    // collapse into one.
    const struct {
        const char* html;
        std::vector<std::wstring> lines;
    } cases[] = {
        { "<html><head><title>T</title><style>p {}</style><script>s()</script></head><body>a</body></html>",
            { L"a" } },
        { "<body>a<!-- c -->b</body>", { L"ab" } },
        { "<body>a<form>f<input value=v>g</form>b</body>", { L"ab" } },
        { "<body>a<meta name=x content=y>b</body>", { L"ab" } },
        { "<body>a<img src=x.png alt=alt width=10>b</body>", { L"ab" } },
        { "<body><table><caption>cap</caption><tr><td>x</td></tr></table></body>", { L"x" } },
        { "<body>a<unknowntag>kept</unknowntag>b</body>", { L"akeptb" } },
        { "<body>a <u>b</u> <s>c</s> <strike>d</strike> <em>e</em> <strong>f</strong> <big>g</big> <small>h</small> "
          "<tt>i</tt> <code>j</code> <address>k</address> <center>l</center> <blockquote>m</blockquote> "
          "<span>n</span> <hr> o</body>",
            { L"a b c d e f g h i j k l m n o" } },
        { "<body>a<text>hidden</text>b</body>", { L"ab" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const std::shared_ptr<DocumentCell> document = read(c.html);
        ASSERT_TRUE(document);
        EXPECT_EQ(lines(document), c.lines);
    }
}

TEST(HtmlReader, NodesAroundTheContentAreReadWhereTheTreeHasThem)
{
    // The content after the root's end belongs to the root when the root is the
    // document's first node; a node between two texts parts them into words of
    // their own; an instruction reads as an element of its name.
    const struct {
        const char* html;
        std::vector<std::wstring> words;
    } cases[] = {
        { "<html><body>a</body></html><p>after</p>", { L"a", L"after" } },
        { "<!DOCTYPE html><html><body>a</body></html><p>after</p>", { L"a" } },
        { "<!-- first --><html><body>a</body></html><p>after</p>", { L"a" } },
        { "<body>Lin<!-- c -->se<?x?>n</body>", { L"Lin", L"se", L"n" } },
        { "<body>a<?p?>b<?text c?>d</body>", { L"a", L"b", L"c?", L"d" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const std::shared_ptr<DocumentCell> document = read(c.html);
        ASSERT_TRUE(document);
        std::vector<std::wstring> words;
        // Collects the words one by one, since lines would join "Lin", "se" and "n" and hide where
        // the text was parted.
        each_cell(*document, [&](Cell& cell) {
            if (auto* word = dynamic_cast<WordCell*>(&cell))
                words.emplace_back(word->text.view());
        });
        EXPECT_EQ(words, c.words);
    }
}

TEST(HtmlReader, ParsesOnceAndNeedsASource)
{
    HTMLParser parser;
    parser.set_source(memory_stream("<body>once</body>"));
    ASSERT_TRUE(parser.run());
    const std::shared_ptr<DocumentCell> first = parser.get_document();
    // A second parse reports success but must keep the document already built; the next check
    // compares the pointers, not just the content.
    EXPECT_TRUE(parser.parse());
    EXPECT_EQ(parser.get_document(), first);
    EXPECT_EQ(lines(first), std::vector<std::wstring>({ L"once" }));

    // Without a source the two entry points differ: run reports false, and parse throws.
    HTMLParser without;
    EXPECT_FALSE(without.run());
    EXPECT_FALSE(without.get_document());
    // Caught by hand so that the message can be compared; the failure added after parse covers the
    // case where nothing is thrown.
    try {
        without.parse();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "don't set source");
    }
}

TEST(HtmlReader, EmptySourceIsEmptyAndOversizedSourceFails)
{
    const std::shared_ptr<DocumentCell> empty = read("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(document_words(empty), L"");
    std::string big = "<body>";
    // Six bytes over the limit, because the body tag comes on top of the full count of letters.
    big.append(max_document_size, 'x');
    EXPECT_FALSE(read(big));
    // Leaves room for the seven characters of the closing tag, so the source is exactly as large
    // as the limit and has to be accepted.
    big.resize(max_document_size - 7);
    big += "</body>";
    EXPECT_TRUE(read(big));
}

TEST(HtmlReader, DefaultStyleGivesFontAndColour)
{
    // Face, size, weight and colour all differ from what the reader uses by itself, so each can be
    // recognised in the result.
    auto style = std::make_shared<rf::Style>();
    style->font.face = L"Verdana";
    style->font.size = unit(9, unit_points);
    style->font.weight = logical_font::fw_bold;
    // In decimal the channels are 18, 171 and 5, which is the text expected from describe below.
    style->set_text_colour(255, 0x12, 0xAB, 0x05);
    const std::shared_ptr<DocumentCell> document = read("<body>a<font size=+1>b</font></body>", style);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->get_style(L"default")->font.face, L"Verdana");
    EXPECT_EQ(describe(effective(*document->get_default_colour()).get()), "255,18,171,5");
    // Relative sizes count from the fourth entry whatever the style's size.
    EXPECT_EQ(state_at(document, L"b").font, "Verdana 14/4 175 0 0");
    // Text outside the font element takes the document's default font as it stands, with no
    // vertical shift.
    EXPECT_EQ(state_at(document, L"a").font, describe(document->get_default_font()->font, {}));
}

TEST(HtmlHandlers, FontSizes)
{
    // Sizes without a unit select from a table and are held within it: 7 and 9 both give 18
    // points, 0 and -9 both give 6. With a unit the number is the size itself, "pt" in points and
    // other suffixes in pixels, so "12em" reads as 12 pixels. A huge pixel size is capped at 512.
    const struct {
        const char* html;
        const char* font;
    } cases[] = {
        { "<font size=+1>x</font>", "Tahoma 14/4 100 0 0" },
        { "<font size=7>x</font>", "Tahoma 18/4 100 0 0" },
        { "<font size=9>x</font>", "Tahoma 18/4 100 0 0" },
        { "<font size=0>x</font>", "Tahoma 6/4 100 0 0" },
        { "<font size=-9>x</font>", "Tahoma 6/4 100 0 0" },
        { "<font size=12pt>x</font>", "Tahoma 12/4 100 0 0" },
        { "<font size=\"10 pt\">x</font>", "Tahoma 10/4 100 0 0" },
        { "<font size=12px>x</font>", "Tahoma 12/1 100 0 0" },
        { "<font size=12em>x</font>", "Tahoma 12/1 100 0 0" },
        { "<font size=99999999px>x</font>", "Tahoma 512/1 100 0 0" },
        { "<font size=10pt><font size=+1>x</font></font>", "Tahoma 6/4 100 0 0" },
        { "<font face=\"Arial, Helvetica\">x</font>", "Arial, Helvetica 12/4 100 0 0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        // The word behind the element shows what its closing tag restores. Text in a font element
        // without a face is set in Tahoma, the text around it in Arial, so the two cannot be
        // confused.
        const std::shared_ptr<DocumentCell> document = read(std::string("<body>") + c.html + "after</body>");
        ASSERT_TRUE(document);
        EXPECT_EQ(state_at(document, L"x").font, c.font);
        // Closing markers refer back to the document's own font marker.
        EXPECT_EQ(state_at(document, L"after").font, "Arial 12/4 100 0 0");
    }
}

TEST(HtmlHandlers, HeadingsAndTheirBlocks)
{
    // Headings come in pairs that differ in more than size: h3 and h4 share 14 points, h5 and h6
    // share 12, and the even one of each pair is italic at normal weight instead of bold.
    const struct {
        const char* tag;
        const char* font;
    } cases[] = {
        { "h1", "Tahoma 18/4 175 0 0" },
        { "h2", "Tahoma 16/4 175 0 0" },
        { "h3", "Tahoma 14/4 175 0 0" },
        { "h4", "Tahoma 14/4 100 1 0" },
        { "h5", "Tahoma 12/4 175 0 0" },
        { "h6", "Tahoma 12/4 100 1 0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string tag = c.tag;
        // The heading sits inside Courier italics to show two things: its own font replaces both
        // the face and the slant, and its end brings both back.
        const std::shared_ptr<DocumentCell> document = read(
            "<body><font face=Courier><i>before<" + tag + " align=center>x</" + tag + ">after</i></font></body>");
        ASSERT_TRUE(document);
        EXPECT_EQ(state_at(document, L"x").font, c.font);
        EXPECT_EQ(state_at(document, L"after").font, "Courier 12/4 100 1 0");
        const word_state heading = state_at(document, L"x");
        const std::shared_ptr<ContainerCell> block = heading.word->get_parent();
        EXPECT_EQ(block->format().alignment, rf::align_centre);
        EXPECT_EQ(block->format().top_margin.kind, unit_font_height);
        EXPECT_EQ(block->format().top_margin.value, 1.0);
        // The heading started a block of its own; what follows stays in it.
        EXPECT_NE(state_at(document, L"before").word->get_parent(), block);
        EXPECT_EQ(state_at(document, L"after").word->get_parent(), block);
    }
}

TEST(HtmlHandlers, FormattingIsRestoredAfterNestedElements)
{
    // Colour and size are set on the outer element and varied one at a time inside it. After the b
    // element "g" loses its weight but keeps size 14 and red, after the lime element "i" is red
    // again, and "j" is back at the document's font and colour.
    const std::shared_ptr<DocumentCell> document = read("<body>a<font color=#FF0000 size=5>b<b>c<sub>d</sub><i>e"
                                                        "<sup>f</sup></i></b>g<font color=lime>h</font>i</font>j"
                                                        "</body>");
    ASSERT_TRUE(document);
    // The words are single letters and all different, so the prefix search in state_at cannot stop
    // at a neighbour.
    const struct {
        const wchar_t* word;
        const char* font;
        const char* colour;
    } cases[] = {
        { L"a", "Arial 12/4 100 0 0", "255,0,0,0" },
        { L"b", "Tahoma 14/4 100 0 0", "255,255,0,0" },
        { L"c", "Tahoma 14/4 175 0 0", "255,255,0,0" },
        { L"d", "Tahoma 14/4 175 0 2", "255,255,0,0" },
        { L"e", "Tahoma 14/4 175 1 0", "255,255,0,0" },
        { L"f", "Tahoma 14/4 175 1 1", "255,255,0,0" },
        { L"g", "Tahoma 14/4 100 0 0", "255,255,0,0" },
        { L"h", "Tahoma 14/4 100 0 0", "255,0,255,0" },
        { L"i", "Tahoma 14/4 100 0 0", "255,255,0,0" },
        { L"j", "Arial 12/4 100 0 0", "255,0,0,0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word, c.word + 1));
        const word_state state = state_at(document, c.word);
        // Has to come first: without a word the font and colour are empty and the two comparisons
        // would report a misleading difference.
        ASSERT_TRUE(state.word);
        EXPECT_EQ(state.font, c.font);
        EXPECT_EQ(state.colour, c.colour);
    }
}

TEST(HtmlHandlers, ParagraphsDivisionsAndBreaks)
{
    // Each inner pair of brackets is a block. The second of two breaks leaves an empty block
    // between the texts. A div without attributes closes its block at the end, whereas one with an
    // attribute leaves an empty block in front and lets the following text join its own block.
    const struct {
        const char* html;
        std::wstring tree;
    } cases[] = {
        // A p element uses an empty block and leaves the next one open.
        { "<p>b</p>c", L"[[|b][|c]]" },
        { "a<p>b</p>c", L"[[|a][|b][|c]]" },
        { "a<br><br>b", L"[[|a][][|b]]" },
        { "a<div>b</div>c", L"[[|a][|b][|c]]" },
        { "a<div style=\"x\">b</div>c", L"[[|a][][|b|c]]" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const std::shared_ptr<DocumentCell> document = read(std::string("<body>") + c.html + "</body>");
        ASSERT_TRUE(document);
        std::wstring tree = dump(document);
        // Leave out the document's own markers and the first block around the body.
        const std::wstring head = L"[{f Arial 12/4 100 0 0}{c 255,0,0,0}[";
        ASSERT_EQ(tree.rfind(head, 0), 0u) << std::string(tree.begin(), tree.end());
        // Starting one before the end of the head keeps the bracket that opens the body's block.
        // The length drops one character at the end, the document's own closing bracket, so what
        // remains is balanced.
        tree = tree.substr(head.size() - 1, tree.size() - head.size());
        EXPECT_EQ(tree, c.tree);
    }

    const std::shared_ptr<DocumentCell> breaks = read("<body>a<br><br>b</body>");
    ASSERT_TRUE(breaks);
    // The block opened by the second break carries a minimum height of one font height, by which a
    // line with no words still takes up space.
    const std::shared_ptr<ContainerCell> empty = state_at(breaks, L"b").word->get_parent();
    EXPECT_EQ(empty->minimum_height().kind, unit_font_height);
    EXPECT_EQ(empty->minimum_height().value, 1.0);

    const std::shared_ptr<DocumentCell> paragraph = read("<body><p align=right>x</p>y</body>");
    ASSERT_TRUE(paragraph);
    const std::shared_ptr<ContainerCell> p = state_at(paragraph, L"x").word->get_parent();
    EXPECT_EQ(p->format().alignment, rf::align_right);
    EXPECT_EQ(p->format().top_margin.value, 0.5);
    EXPECT_EQ(p->format().bottom_margin.value, 0.5);
    // The right alignment belongs to the paragraph and must not leak into the block that follows
    // it.
    EXPECT_EQ(state_at(paragraph, L"y").word->get_parent()->format().alignment, rf::align_inherit);
}

TEST(HtmlHandlers, Links)
{
    // The anchor y has both a name and a target address, so it has to give a link and a named
    // place; z and w check that a link ends with its element and that the target attribute is
    // kept.
    const std::shared_ptr<DocumentCell> with_head
        = read("<html><head></head><body>x <a name=n href=\"#x\">y</a> z<a href=\"b.htm\" target=t>w</a></body></html>");
    ASSERT_TRUE(with_head);
    const word_state y = state_at(with_head, L"y");
    ASSERT_TRUE(y.word && y.word->get_link());
    EXPECT_EQ(y.word->get_link()->href, L"#x");
    EXPECT_EQ(y.word->get_link()->target, L"");
    EXPECT_EQ(y.colour, "255,0,0,238");
    // The colour and the link are separate states, so both are checked to have ended before z.
    EXPECT_EQ(state_at(with_head, L"z").colour, "255,0,0,0");
    EXPECT_FALSE(state_at(with_head, L"z").word->get_link());
    EXPECT_EQ(state_at(with_head, L"w").word->get_link()->target, L"t");
    EXPECT_NE(with_head->find(rf::find_anchor, L"n"), nullptr);
    EXPECT_TRUE(with_head->get_style(L"H1"));
    EXPECT_EQ(with_head->get_style(L"PRE")->font.face, L"Courier New");

    // libxml2 adds no head of its own, so such a document has no link style.
    const std::shared_ptr<DocumentCell> without_head = read("<body><font color=green><a href=\"#x\">y</a></font></body>");
    ASSERT_TRUE(without_head);
    EXPECT_FALSE(without_head->get_style(L"a.link"));
    EXPECT_EQ(state_at(without_head, L"y").colour, "255,0,128,0");
    EXPECT_EQ(state_at(without_head, L"y").word->get_link()->href, L"#x");
}

TEST(HtmlHandlers, BodyColours)
{
    HTMLParser parser;
    // The head is written out because the link style checked below exists only in documents that
    // have one. Index 0 of a style's colour is alpha, so red is at 1 and blue at 3.
    parser.set_source(memory_stream("<html><head></head><body bgcolor=#102030 text=navy link=red>x</body></html>"));
    ASSERT_TRUE(parser.run());
    const std::shared_ptr<DocumentCell> document = parser.get_document();
    const std::shared_ptr<rf::Style> style = document->get_style(L"default");
    ASSERT_TRUE(style->has_background());
    EXPECT_EQ(style->background[1], 0x10);
    EXPECT_EQ(style->background[3], 0x30);
    // The parser reports the attributes as they were written, so "navy" stays a name here and
    // turns into channels only in the document's colour.
    EXPECT_EQ(parser.background_colour(), L"#102030");
    EXPECT_EQ(parser.text_colour(), L"navy");
    EXPECT_EQ(describe(effective(*document->get_default_colour()).get()), "255,0,0,128");
    EXPECT_EQ(document->get_style(L"a.link")->text_colour[1], 255);

    HTMLParser invalid;
    // Both values have the right length but contain a G, for which parse_color gives no colour.
    // The attributes then count as absent, and the reported texts are the defaults.
    invalid.set_source(memory_stream("<body bgcolor=#00FF0G text=#GG0000>x</body>"));
    ASSERT_TRUE(invalid.run());
    EXPECT_FALSE(invalid.get_document()->get_style(L"default")->has_background());
    EXPECT_EQ(invalid.background_colour(), L"#FFFFFF");
    EXPECT_EQ(invalid.text_colour(), L"#000000");
}

TEST(HtmlHandlers, Tables)
{
    // No attributes at all, so the checks that follow pin down the defaults: padding 1, spacing 2,
    // no border, full width and left alignment.
    const std::shared_ptr<DocumentCell> plain = read("<body><table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr>"
                                                     "</table></body>");
    ASSERT_TRUE(plain);
    auto tables = cells_of<rf::TableCell>(plain);
    ASSERT_EQ(tables.size(), 1u);
    rf::TableCell* table = tables[0];
    EXPECT_EQ(table->padding(), 1);
    EXPECT_EQ(table->spacing(), 2);
    EXPECT_EQ(table->get_border_width().value, 0.0);
    EXPECT_EQ(describe(table->get_border_colour().get()), "128,128,128,128");
    EXPECT_EQ(table->width_unit.kind, unit_percent);
    EXPECT_EQ(table->width_unit.value, 100.0);
    EXPECT_EQ(table->format().alignment, rf::align_left);
    ASSERT_EQ(table->rows().size(), 2u);
    // The short row is completed to the column count.
    EXPECT_EQ(table->rows()[1].cells.size(), 2u);
    EXPECT_EQ(lines(plain), std::vector<std::wstring>({ L"a", L"b", L"c" }));

    // Almost every attribute differs from its default, and the second table repeats some with
    // other units to show how the unit changes the outcome.
    const std::shared_ptr<DocumentCell> sized = read(
        "<body><div align=center><table width=50% height=20% border=3 cellpadding=4 cellspacing=0 bgcolor=yellow "
        "color=#0000FF align=right><tr><td width=30 height=2em bgcolor=red border=2 align=center>x</td></tr></table>"
        "<table height=200 width=120><tr><td>y</td></tr></table></div></body>");
    ASSERT_TRUE(sized);
    tables = cells_of<rf::TableCell>(sized);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0]->width_unit.kind, unit_percent);
    EXPECT_EQ(tables[0]->width_unit.value, 50.0);
    // A table height in percent is not taken over, while the plain 200 of the second table becomes
    // 200 pixels.
    EXPECT_EQ(tables[0]->minimum_height().value, 0.0);
    EXPECT_EQ(tables[0]->get_border_width().value, 3.0);
    EXPECT_EQ(tables[0]->padding(), 4);
    EXPECT_EQ(tables[0]->spacing(), 0);
    EXPECT_EQ(describe(tables[0]->get_background().get()), "255,255,255,0");
    EXPECT_EQ(describe(tables[0]->get_border_colour().get()), "255,0,0,255");
    // The table's own align goes to the block that holds it, which is right-aligned; the table
    // itself is centred like the div around it.
    EXPECT_EQ(tables[0]->format().alignment, rf::align_centre);
    EXPECT_EQ(tables[0]->get_parent()->format().alignment, rf::align_right);
    EXPECT_EQ(tables[1]->minimum_height().value, 200.0);
    EXPECT_EQ(tables[1]->minimum_height().kind, unit_pixels);
    EXPECT_EQ(tables[1]->width_unit.kind, unit_pixels);
    auto cells = cells_of<rf::TableCellCell>(sized);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0]->cell_width().value, 30.0);
    EXPECT_EQ(cells[0]->cell_height().kind, unit_font_height);
    EXPECT_EQ(describe(cells[0]->get_background().get()), "255,255,0,0");
    EXPECT_EQ(cells[0]->get_border_width().value, 2.0);
    EXPECT_EQ(cells[0]->format().alignment, rf::align_centre);
    // The td gives no margin; the 4 is the table's cellpadding.
    EXPECT_EQ(cells[0]->format().left_margin.value, 4.0);

    // A td before any tr becomes a child of the table without a grid position.
    const std::shared_ptr<DocumentCell> early = read("<body><table><td>lost</td><tr><td>kept</td></tr></table></body>");
    ASSERT_TRUE(early);
    tables = cells_of<rf::TableCell>(early);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0]->rows().size(), 1u);
    ASSERT_EQ(tables[0]->rows()[0].cells.size(), 1u);
    // Both cells are children, but the grid holds just the one from the row. The next check
    // identifies it as the last child.
    EXPECT_EQ(tables[0]->children().size(), 2u);
    EXPECT_EQ(tables[0]->rows()[0].cells[0], tables[0]->children().back());

    // Rows and cells outside a table are plain content.
    const std::shared_ptr<DocumentCell> stray = read("<body><p><tr><td>one</td><th>two</th></tr></p></body>");
    ASSERT_TRUE(stray);
    EXPECT_TRUE(cells_of<rf::TableCell>(stray).empty());
    EXPECT_TRUE(cells_of<rf::TableCellCell>(stray).empty());
    EXPECT_EQ(document_words(stray), L"onetwo");
}

TEST(HtmlHandlers, PaddedGridsStayBoundedWhateverTheRowWidths)
{
    // Every short row is padded to the widest row's width, so one wide row and
    // many narrow ones make a grid that grows as the square of the document:
    // the first case, 12 KB, asked for a million cells (half a gigabyte).
    const std::size_t side = 512; // side * side is the bound
    // Ties the side length used in the cases to the reader's limit, so a changed limit stops the
    // build here instead of making the cases miss the edge. With 512 the bound is 262144 cells.
    static_assert(side * side == rf::max_grid_cells);
    // Gives the widths of a table's rows, first a group of one width and then a group of another.
    auto rows = [](std::size_t first, std::size_t first_width, std::size_t rest, std::size_t rest_width) {
        std::vector<std::size_t> widths(first, first_width);
        widths.resize(first + rest, rest_width);
        return widths;
    };
    // The cases with several tables use 128 rows padded to 512 columns, 65536 cells each: four
    // tables meet the bound exactly and five pass it. The bound thus has to count the whole
    // document and not a single table.
    const struct {
        const char* name;
        std::vector<std::vector<std::size_t>> tables; // the widths of each table's rows
        bool refused;
    } cases[] = {
        { "a wide row, then narrow rows", { rows(1, 1000, 1000, 1) }, true },
        { "narrow rows, then a wide row", { rows(1000, 1, 1, 1000) }, true },
        { "tables that pass the bound together", { 5, rows(1, side, side / 4 - 1, 1) }, true },
        { "a grid as large as the bound", { rows(1, side, side - 1, 1) }, false },
        { "tables as large as the bound together", { 4, rows(1, side, side / 4 - 1, 1) }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string html = "<body>";
        std::size_t asked = 0;
        for (const std::vector<std::size_t>& widths : c.tables) {
            html += "<table>";
            for (const std::size_t width : widths) {
                html += "<tr>";
                // Cells and rows are left unclosed to keep the input short; the parser closes them
                // when the next one starts.
                for (std::size_t i = 0; i < width; ++i)
                    html += "<td>x";
            }
            html += "</table>";
            // The size of the full grid, as the rows times the widest row: 1001 times 1000 in the
            // first case.
            asked += widths.size() * *std::max_element(widths.begin(), widths.end());
        }
        // Has to exist before the page is read, or the refusal would be traced without being
        // captured.
        kav::testing::TraceCapture capture;
        const std::shared_ptr<DocumentCell> document = read(html + "</body>");
        ASSERT_TRUE(document);
        std::size_t grid = 0;
        for (const rf::TableCell* table : cells_of<rf::TableCell>(document)) {
            for (const rf::TableRow& row : table->rows()) {
                // Completed rows, and only where the grid had room.
                EXPECT_EQ(row.cells.size(), table->columns().size());
                grid += row.cells.size();
            }
        }
        const std::string refusal = "bound of " + std::to_string(rf::max_grid_cells) + " cells";
        const bool traced = capture.text().find(refusal) != std::string::npos;
        // Tested in both directions: a refusal must be traced, and a grid that just fits must not
        // be reported as one.
        EXPECT_EQ(traced, c.refused) << capture.text();
        if (c.refused) {
            EXPECT_LE(grid, rf::max_grid_cells);
            // The lower limit makes sure that a refusal keeps the grid up to about the bound, and
            // does not throw away everything.
            EXPECT_GT(grid, rf::max_grid_cells * 9 / 10);
        } else {
            EXPECT_EQ(grid, asked);
        }
    }
}

TEST(HtmlHandlers, Lists)
{
    // Decimal markers end in a dot and a space, letters and numerals stand bare. With start=27 the
    // marker is AA, the next item counts 28 and its own type makes that xxviii, and an unknown
    // type on an item gives no marker at all. An unknown type on the list falls back to its usual
    // marker. A value attribute resets the count, so 10 is followed by 11, and a nested list does
    // not use up a number of the outer one.
    const struct {
        const char* html;
        std::vector<std::wstring> lines;
    } cases[] = {
        { "<ol><li>x<li>y<li>z</ol>", { L"1. x", L"2. y", L"3. z" } },
        { "<ol start=5><li>x<li value=10>y<li>z</ol>", { L"5. x", L"10. y", L"11. z" } },
        { "<ol type=a><li>x<li>y<li>z</ol>", { L"ax", L"by", L"cz" } },
        { "<ol type=I><li>x<li>y<li>z</ol>", { L"Ix", L"IIy", L"IIIz" } },
        { "<ol type=A start=27><li>x<li type=i>y<li type=q>z</ol>", { L"AAx", L"xxviiiy", L"z" } },
        { "<ol type=bogus><li>x</ol>", { L"1. x" } },
        { "<ul type=square><li>x<li type=circle>y</ul>", { L"\u25A0x", L"\u25CBy" } },
        { "<ul type=bogus><li>x</ul><li>y", { L"\u25CFx", L"\u25CFy" } },
        { "<dl><dt>t<dd>d<li>x</dl>", { L"td", L"x" } },
        { "<ol><li>a<ul><li>b</ul><li>c</ol>", { L"1. a", L"\u25CFb", L"2. c" } },
        // The counter wraps as a 32-bit value; below 1 a roman numeral is empty.
        { "<ol start=2147483647 type=I><li>x<li>y</ol>", { L"2147483647x", L"y" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const std::shared_ptr<DocumentCell> document = read(std::string("<body>") + c.html + "</body>");
        ASSERT_TRUE(document);
        EXPECT_EQ(lines(document), c.lines);
    }
}

TEST(HtmlHandlers, PreformattedTextKeepsItsLines)
{
    const std::shared_ptr<DocumentCell> document
        = read("<body><pre>first  line\n    indented\tx\n\nlast</pre></body>");
    ASSERT_TRUE(document);
    // The tab becomes four spaces. The empty line is missing from this list because lines skips
    // blocks without words, so the text below is needed to prove that it exists.
    EXPECT_EQ(lines(document), std::vector<std::wstring>({ L"first  line", L"    indented    x", L"last" }));
    const std::wstring text = document->get_text();
    EXPECT_NE(text.find(L"first  line\r\n    indented    x\r\n\r\nlast"), std::wstring::npos);
}

/// The HTML on the clipboard, as its bytes.
std::string clipboard_html()
{
    // Stays empty if the clipboard cannot be opened or holds no HTML, so the searches of the
    // callers then fail.
    std::string html;
    if (!OpenClipboard(nullptr))
        return html;
    if (HANDLE block = GetClipboardData(Clipboard::html_format())) {
        const auto* p = static_cast<const char*>(GlobalLock(block));
        // GlobalSize may be larger than the size that was asked for, so bytes can follow the HTML;
        // callers search in the text instead of comparing all of it. The block belongs to the
        // clipboard and is unlocked but not freed.
        html.assign(p, GlobalSize(block));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return html;
}

TEST(HtmlDocument, CopyPutsTextAndHtmlOnTheClipboard)
{
    const std::shared_ptr<DocumentCell> document = read("<html><body><p>Linse <b>und</b></p>Licht</body></html>");
    ASSERT_TRUE(document);
    ASSERT_TRUE(dynamic_cast<HTMLDocument*>(document.get()));
    // Replaces whatever was there, so that what is found afterwards must come from the copy.
    ASSERT_TRUE(Clipboard(false).paste(L"before"));
    Clipboard closed(false);
    ASSERT_TRUE(document->copy_to_clipboard(closed));
    // The clipboard object was not open when it was passed in, and copying must leave it that way.
    // Otherwise the separate opening in clipboard_html could not be relied upon.
    EXPECT_FALSE(closed);
    std::wstring text;
    ASSERT_TRUE(Clipboard(false).get(text));
    // The end of the paragraph must appear as a line end in the plain text.
    EXPECT_NE(text.find(L"Linse und\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"Licht"), std::wstring::npos);

    const std::string html = clipboard_html();
    EXPECT_NE(html.find("<p>Linse <b>und</b></p>"), std::string::npos) << html;
    EXPECT_NE(html.find("Licht"), std::string::npos);
}

TEST(HtmlDocument, CopyPutsTheHtmlOfAnyEncodingAsUtf8)
{
    const std::string html = "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\" "
                             "content=\"text/html; charset=utf-8\"></head><body><p>Linse <b>\xC3\xA4</b> \xE2\x82\xAC</p>"
                             "</body></html>";
    // The page is the same in each case and only its bytes differ, so one expected UTF-8 fragment
    // serves them all.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "UTF-8", html },
        { "UTF-8 with a mark", "\xEF\xBB\xBF" + html },
        { "UTF-16LE with a mark", "\xFF\xFE" + utf16(html, false) },
        { "UTF-16BE without a mark", utf16(html, true) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<DocumentCell> document = read(c.bytes);
        ASSERT_TRUE(document);
        ASSERT_TRUE(Clipboard(false).paste(L"before"));
        Clipboard closed(false);
        ASSERT_TRUE(document->copy_to_clipboard(closed));
        const std::string copied = clipboard_html();
        EXPECT_NE(copied.find("<p>Linse <b>\xC3\xA4</b> \xE2\x82\xAC</p>"), std::string::npos) << copied;
    }
}

/// The UTF-8 text in that character set, as glibc's iconv writes it.
std::string encoded(const std::string& utf8, const char* charset)
{
    // iconv_open takes the target first and the source second.
    const iconv_t converter = iconv_open(charset, "UTF-8");
    // iconv reports a failed opening as -1 cast to its handle type, not as null.
    if (converter == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string in = utf8;
    // Four bytes of output for each byte of input is more than the charsets used here need, so
    // running out of room is not an expected failure.
    std::string out(utf8.size() * 4, '\0');
    char* from = in.data();
    std::size_t from_left = in.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    const std::size_t converted = iconv(converter, &from, &from_left, &to, &to_left);
    iconv_close(converter);
    // A character the charset does not have ends up here. The empty result is noticed by the
    // caller, whose page then has no words.
    if (converted == static_cast<std::size_t>(-1))
        return {};
    // iconv counts down the room left, so the difference is what was written.
    out.resize(out.size() - to_left);
    return out;
}

/// The words of the text between white space, appended.
void add_words(const std::string& utf8, std::vector<std::string>& words)
{
    // Extraction skips runs of white space, so line ends and indentation between elements add no
    // empty words.
    std::istringstream in(utf8);
    for (std::string word; in >> word;)
        words.push_back(word);
}

// Goes along the siblings in a loop and down by recursion, so the depth of the calls follows the
// nesting of the page and not its length. Texts are split one by one, which leaves a word cut by
// an element in pieces, just as it is in the document's word cells.
void add_text_words(const xmlNode* node, std::vector<std::string>& words)
{
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE && node->content)
            add_words(reinterpret_cast<const char*>(node->content), words);
        add_text_words(node->children, words);
    }
}

/// The words of the body's texts, each text apart, as libxml2's XML reader
/// reads the page in the encoding the page's declaration names.
std::vector<std::string> libxml_words(const std::string& page)
{
    // No encoding is given, so libxml2 takes the one from the declaration. XML_PARSE_NONET keeps
    // it from fetching the document type over the network, and the smart pointer frees the tree on
    // the early return too.
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> tree(xmlReadMemory(page.data(),
        static_cast<int>(page.size()), "", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    std::vector<std::string> words;
    if (!tree || !xmlDocGetRootElement(tree.get()))
        return words;
    for (const xmlNode* node = xmlDocGetRootElement(tree.get())->children; node; node = node->next) {
        // Takes the body alone, so the title in the head is not among the expected words.
        if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST "body") == 0)
            add_text_words(node->children, words);
    }
    return words;
}

/// The words of the document's word cells, each cell apart, without the marks of list items.
std::vector<std::string> document_word_list(const std::shared_ptr<DocumentCell>& document)
{
    std::vector<std::string> words;
    each_cell(*document, [&](Cell& cell) {
        auto* word = dynamic_cast<WordCell*>(&cell);
        // A cell with the bullet is the marker that the reader adds to a list item; libxml2's tree
        // has no counterpart for it.
        if (!word || word->text.view().find(L'\u25CF') != std::wstring_view::npos)
            return;
        std::string utf8;
        // Encodes by hand in one, two or three bytes, which is enough for the basic plane. U+0416
        // gives 0xC0 | 0x10 and 0x80 | 0x16, the bytes D0 96.
        for (wchar_t c : word->text.view()) {
            const auto code = static_cast<std::uint32_t>(c);
            if (code < 0x80) {
                utf8 += static_cast<char>(code);
            } else if (code < 0x800) {
                utf8 += static_cast<char>(0xC0 | (code >> 6));
                utf8 += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                utf8 += static_cast<char>(0xE0 | (code >> 12));
                utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (code & 0x3F));
            }
        }
        add_words(utf8, words);
    });
    return words;
}

TEST(HtmlReader, APageReadsInTheEncodingItsXmlDeclarationNames)
{
    // A page as DocBook writes it: the declaration first, then the document type.
    const std::string body = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                             "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>\xD0\x9B\xD0\xB8\xD0\xBD\xD0"
                             "\xB7\xD1\x8B</title></head><body><h2>\xD0\x93\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xB0 1</h2>"
                             "<p>\xD0\xA1\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBF\xD1\x80\xD0\xBE\xD1\x85\xD0\xBE\xD0"
                             "\xB4\xD0\xB8\xD1\x82 \xD1\x87\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB7 <b>\xD0\xBB\xD0\xB8"
                             "\xD0\xBD\xD0\xB7\xD1\x83</b>, \xD1\x91\xD0\xB6 \xD0\x81\xD0\x96.</p>"
                             "<ul><li>\xD0\xAD\xD0\xBA\xD1\x80\xD0\xB0\xD0\xBD</li><li>(\xD0\xA4\xD0\xBE"
                             "\xD0\xBA\xD1\x83\xD1\x81)</li></ul></body></html>\n";
    // Besides the charset, the cases vary the form of the declaration: single quotes, a standalone
    // part, spaces around the equals sign, a line break inside, no line break behind, lower case
    // and an alias.
    const struct {
        const char* declaration;
        const char* charset;
    } cases[] = {
        { "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n", "WINDOWS-1251" },
        { "<?xml version='1.0' encoding='KOI8-R' standalone='no'?>\n", "KOI8-R" },
        { "<?xml version=\"1.0\"\r\n  encoding = \"koi8-r\" ?>", "KOI8-R" },
        { "<?xml version=\"1.0\" encoding=\"cp1251\"?>", "WINDOWS-1251" },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "UTF-8" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declaration);
        // The declaration is plain ASCII, which these charsets share, so only the body has to be
        // converted.
        const std::string page = c.declaration + encoded(body, c.charset);
        const std::vector<std::string> expected = libxml_words(page);
        // The page's own words, Cyrillic ones among them, reach libxml2's reader.
        ASSERT_GE(expected.size(), 10u);
        // Guards the reference itself: the first word must be the heading's, correctly decoded,
        // and not the title's.
        EXPECT_EQ(expected[0], "\xD0\x93\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xB0");
        const std::shared_ptr<DocumentCell> document = read(page);
        ASSERT_TRUE(document);
        EXPECT_EQ(document_word_list(document), expected);

        // A copy holds the page's HTML in UTF-8.
        ASSERT_TRUE(Clipboard(false).paste(L"before"));
        Clipboard closed(false);
        ASSERT_TRUE(document->copy_to_clipboard(closed));
        // The bytes sought are UTF-8, whereas the source may have been in a one-byte charset, so
        // this fails if the page is copied as it came.
        EXPECT_NE(clipboard_html().find("\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB7\xD1\x83"), std::string::npos);
    }

    // A page that declares no encoding, or one it cannot be in, is read as UTF-8,
    // as a page that begins with a declaration always was; the refusal is traced.
    const std::vector<std::string> utf8_words = libxml_words("<?xml version=\"1.0\"?>" + body);
    ASSERT_GE(utf8_words.size(), 10u);
    // The body remains UTF-8 behind every one of these declarations, so the words agree only if a
    // named encoding is passed over. An absent or empty name is no refusal and must leave no
    // trace.
    const struct {
        const char* declaration;
        bool refused;
    } kept[] = {
        { "<?xml version=\"1.0\"?>", false },
        { "<?xml version=\"1.0\" standalone=\"yes\"?>", false },
        { "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", true },
        { "<?xml version=\"1.0\" encoding=\"no-such-charset\"?>", true },
        { "<?xml version=\"1.0\" encoding=\"windows-1251 \"?>", true },
        { "<?xml version=\"1.0\" encoding=\"\"?>", false },
        // A declaration that does not end within the bytes searched names nothing.
        { "<?xml version=\"1.0\" encoding=\"windows-1251\"", false },
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.declaration);
        kav::testing::TraceCapture trace;
        std::string declaration = c.declaration;
        // The unfinished case is completed here, with enough blanks to push its end beyond the
        // part that is searched. It would otherwise swallow the page that follows.
        if (!declaration.ends_with("?>"))
            declaration += std::string(max_declaration_size, ' ') + "?>";
        const std::shared_ptr<DocumentCell> document = read(declaration + body);
        ASSERT_TRUE(document);
        EXPECT_EQ(document_word_list(document), utf8_words);
        EXPECT_EQ(trace.text().find("declares the encoding") != std::string::npos, c.refused) << trace.text();
    }
}

/// Inputs that must give a document or a false run, never a crash.
std::vector<std::string> malformed_inputs()
{
    // Gathers markup cut off in the middle, tables and lists closed in the wrong order, numbers
    // outside 32 bits, byte order marks with little or nothing behind them, broken UTF-8 and
    // declarations naming encodings the bytes are not in.
    std::vector<std::string> inputs = {
        "<", "<ht", "<html><bo", "<body><p>unclosed <b>bold <i>both", "<table><tr><td>a<td><table><tr>",
        "</td></tr></table></table></table>", "<tr><td>x</td></tr>", "<tbody><th>x", "<td><td><td>",
        "<table><td>x</td><td>y</td></table>", "<ol start=-2147483648><li value=99999999999>x<li>y</ol>",
        "<ol type=i start=0><li>a<li>b</ol>", "<ul><li><ul><li><ol><li></ol></ul></ul></li></li>",
        "<font size=+2147483647>a</font><font size=-2147483648>b</font><font size=99999999999pt>c</font>",
        "<table border=2147483647 cellpadding=-5 cellspacing=99999 width=-50%><tr><td width=-10 height=1e9>x",
        "<a href>x</a><a href=\"\" name=\"\">y</a><a href=#>z",
        "<body bgcolor=# text=#12 link=zzz>x", "<font color=#GGGGGG>x</font>",
        "<pre>\r\n\r\r\n\t\t</pre><pre></pre>", "<div style>x</div><div style=a><p><br></div>",
        "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF<", "\xFF\xFE<\x00!\x00", "<\x00!\x00",
        "\x00<\x00!\x00<\x00\xD8", "<p>\xC3\x28 \xA0\xA1 \xF0\x28\x8C\xBC \xED\xA0\x80</p>",
        "<p>\xFF\xFF\xFF\x80\x80</p>", "<?xml version=\"1.0\"?><html>x", "<!DOCTYPE", "<!-- never closed",
        "<![CDATA[x]]>", "<text>y</text><TEXT/>", "<script>x<form><meta>",
        "<?xml encoding=\"", "<?xml version='1' encoding='UTF-32'?><p>x", "<?xml  encoding=\"x\" ?>\xFF\xFE",
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\xFF\x80\x98", "<?xml encoding='EBCDIC-US'?>",
        "<?xml version=\"1.0\" encoding=\"UTF-16LE\"?><\x00p\x00>\x00",
        std::string("<body>a\0b</body>", 14),
    };
    std::string nested;
    // Cycles through div, b and a table with its row and cell, none of them closed, so blocks,
    // formatting and tables all nest inside one another.
    for (int i = 0; i < 10000; ++i)
        nested += i % 3 == 0 ? "<div>" : i % 3 == 1 ? "<b>" : "<table><tr><td>";
    inputs.push_back(nested + "deep");
    std::string junk;
    // A fixed seed makes the junk the same on each run, so a failure can be repeated. The
    // arithmetic is unsigned and wraps in a defined way, and the byte is taken from the top of the
    // state.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1103515245u + 12345u;
        junk += static_cast<char>(seed >> 24);
    }
    inputs.push_back(junk);
    // The same bytes once more behind a body tag, so that they also arrive as content of an
    // element.
    inputs.push_back("<body>" + junk);
    return inputs;
}

TEST(HtmlReader, MalformedInputsNeverCrash)
{
    for (const std::string& input : malformed_inputs()) {
        // Shows just the beginning, because some inputs run to many thousands of bytes, and prints
        // unreadable bytes as escapes.
        SCOPED_TRACE(testing::PrintToString(input.substr(0, 40)));
        // The entry point returns 0 on all its paths, so the value proves little; what counts is
        // that the call comes back.
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
    }
}

TEST(HtmlReader, DeeplyNestedElementsGiveADocument)
{
    std::string nested = "<body>";
    // Twenty thousand unclosed elements. The document is destroyed at the end of the test, so
    // freeing it is covered as well as building it.
    for (int i = 0; i < 10000; ++i)
        nested += "<div><b>";
    const std::shared_ptr<DocumentCell> document = read(nested + "deep");
    ASSERT_TRUE(document);
}

TEST(HtmlReader, RestoringMarkersReferToMarkersThatApplyThemselves)
{
    std::string html = "<body>";
    const int count = 2000;
    // Closing each of the three elements in a round needs a marker that restores the formatting,
    // hence at least 6000 references for 2000 rounds. If a reference pointed to another reference,
    // the chains would grow with the page.
    for (int i = 0; i < count; ++i)
        html += "<b>x</b><font color=red>y</font><sub>z</sub>";
    const std::shared_ptr<DocumentCell> document = read(html);
    ASSERT_TRUE(document);
    std::size_t references = 0;
    bool short_chains = true;
    each_cell(*document, [&](Cell& cell) {
        if (auto* font = dynamic_cast<FontCell*>(&cell); font && font->reference) {
            ++references;
            // The cast is unchecked because a font marker refers to another font marker. Gathering
            // the outcome in one flag gives a single failure where a check in place could report
            // thousands.
            short_chains = short_chains && !static_cast<FontCell&>(*font->reference).reference;
        }
        if (auto* colour = dynamic_cast<ColourCell*>(&cell); colour && colour->reference) {
            ++references;
            short_chains = short_chains && !static_cast<ColourCell&>(*colour->reference).reference;
        }
    });
    EXPECT_GE(references, 3u * count);
    EXPECT_TRUE(short_chains);
    // Laid out, drawn and freed without recursing along the markers.
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(html.data()), html.size()), 0);
}

TEST(HtmlReader, LibxmlMessagesStayOffTheStandardError)
{
    // The capture has to start before the read and ends when its text is fetched, so the checks
    // wait until both are done. The input has a closing tag without an opening one, tags closed in
    // the wrong order and a bad UTF-8 sequence, about which libxml2 writes to the standard error
    // by default.
    testing::internal::CaptureStderr();
    const std::shared_ptr<DocumentCell> document = read("<body><p>x</q><b><i></b></i>\xC3\x28<table><td></body>");
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(document);
    EXPECT_EQ(output, "");
}

}
}
