/*
 * Checks how text becomes cells, first through a reader that does nothing but open a document,
 * then through the plain-text reader, which decodes bytes, splits them into lines and makes a
 * paragraph of each. The order is the same throughout: set the source if the reader needs one,
 * call run(), which calls parse() and turns exceptions into false, then fetch the document, which
 * may outlive its reader. add_text puts words into the current container, so tests open and close
 * containers around it. Byte inputs also go through the fuzz entry point, and the cell arena is
 * tested on its own.
 */
#include "src/rtl/tests/trace_capture.h"
#include "src/rtl/trace.h"
#include "src/rtl/url.h"
#include "src/tests/test_folder.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_ptparser.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/rich_format/tests/rf_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zel::rf {
namespace {

using test::memory_stream;
using test::paragraphs;

/// A reader whose parse only opens the document, so that tests drive the base directly.
class BareParser : public Parser {
public:
    // Reached through run(). Both failures are raised before the document is created, so a failed
    // run leaves get_document() null.
    bool parse() override
    {
        if (fail)
            KAV_THROW(std::logic_error("broken on purpose"));
        // An int does not derive from std::exception, so a handler for that type alone would let
        // it escape from run().
        if (fail_other)
            throw 42;
        m_document = DocumentCell::create();
        // The document becomes the outermost container: what a test opens later nests in it, and
        // closing it leaves no current container.
        open_container(m_document);
        return true;
    }
    bool fail = false;
    bool fail_other = false;
};

// Looks at direct children only and passes over cells that are not words, so words inside a nested
// container are missing from the result.
std::vector<std::wstring> words_of(ContainerCell& container)
{
    std::vector<std::wstring> words;
    for (const std::shared_ptr<Cell>& child : container.children()) {
        if (auto word = std::dynamic_pointer_cast<WordCell>(child))
            words.emplace_back(word->text);
    }
    return words;
}

TEST(RichParser, AddTextCutsWords)
{
    // A word keeps one trailing space and the white space after it is dropped, even when it comes
    // with a later call. "a  b" gives "a " and "b"; a following " c" finds "b" without a space, so
    // the space becomes a word of its own before "c". At the start of a line white space gives
    // nothing.
    const struct {
        const char* name;
        std::vector<const wchar_t*> texts;
        std::vector<std::wstring> words;
    } cases[] = {
        { "two spaces", { L"a  b" }, { L"a ", L"b" } },
        { "space after a word", { L"a  b", L" c" }, { L"a ", L"b", L" ", L"c" } },
        { "only white space after a space", { L"a ", L" \t\n " }, { L"a " } },
        { "leading space at line start", { L"  \t x y " }, { L"x ", L"y " } },
        { "no-break space is a letter", { L"a\u00A0b c" }, { L"a\u00A0b ", L"c" } },
        { "leading no-break space is kept", { L"\u00A0x" }, { L"\u00A0x" } },
        { "empty and null", { L"", nullptr }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BareParser parser;
        ASSERT_TRUE(parser.run());
        auto paragraph = parser.open_paragraph();
        // A length of -1 takes the text up to its terminator; a null text is accepted and adds
        // nothing.
        for (const wchar_t* text : c.texts)
            parser.add_text(text, -1);
        EXPECT_EQ(words_of(*paragraph), c.words);
    }

    BareParser parser;
    ASSERT_TRUE(parser.run());
    auto paragraph = parser.open_paragraph();
    // An explicit length wins over the terminator: 0 adds nothing, and 5 cuts "abc def" to "abc
    // d", hence the words "abc " and "d".
    parser.add_text(L"abc def", 0);
    parser.add_text(L"abc def", 5);
    EXPECT_EQ(words_of(*paragraph), (std::vector<std::wstring> { L"abc ", L"d" }));
}

TEST(RichParser, TextWithoutAContainerIsDropped)
{
    BareParser parser;
    ASSERT_TRUE(parser.run());
    auto paragraph = parser.open_paragraph();
    parser.add_text(L"kept", -1);
    // The first close leaves the paragraph, the second the document, after which there is no
    // container to take text.
    parser.close_container();
    parser.close_container();
    EXPECT_EQ(parser.current(), nullptr);
    parser.add_text(L"lost ", -1);
    // The next word joins with the last word a container holds, not with the dropped one.
    parser.open_container(paragraph);
    parser.add_text(L"tail ", -1);
    EXPECT_EQ(words_of(*paragraph), (std::vector<std::wstring> { L"kept", L"tail " }));
    // "kept" has no trailing space, so no line break may come between it and "tail ", although the
    // two were added around a dropped word that did end in one.
    EXPECT_FALSE(std::static_pointer_cast<WordCell>(paragraph->children().back())->can_break_before());
}

TEST(RichParser, WordsTakeTheCurrentLinkAndContainersNest)
{
    BareParser parser;
    ASSERT_TRUE(parser.run());
    auto outer = parser.open_paragraph();
    // open_container returns the container it was given and makes the formerly current one its
    // parent.
    auto inner = parser.open_container(std::make_shared<ContainerCell>());
    EXPECT_EQ(inner->get_parent(), outer);
    parser.current_link = std::make_shared<LinkInfo>(L"page.htm", nullptr);
    parser.add_text(L"go", -1);
    // Compares pointers: the word refers to the same LinkInfo object, not to an equal one.
    EXPECT_EQ(inner->children().front()->get_link(), parser.current_link);
    parser.close_container();
    EXPECT_EQ(parser.current(), outer);
    parser.close_container();
    EXPECT_EQ(parser.current(), parser.get_document());
}

TEST(RichParser, RunTurnsExceptionsIntoFalse)
{
    kav::testing::TraceCapture trace;
    BareParser parser;
    parser.fail = true;
    EXPECT_FALSE(parser.run());
    // The message is followed by text in parentheses whose content is left unchecked; only its
    // opening and the closing part with the catch mark are matched.
    EXPECT_NE(trace.text().find("broken on purpose ("), std::string::npos) << trace.text();
    EXPECT_NE(trace.text().find(") -  (catch) <-\n"), std::string::npos);
    EXPECT_EQ(parser.get_document(), nullptr);

    BareParser other;
    other.fail_other = true;
    EXPECT_FALSE(other.run());
}

TEST(RichParser, FontStyleAndUrls)
{
    BareParser parser;
    // Asked before run(), so these are the values a new parser starts with.
    logical_font font = parser.get_font();
    EXPECT_EQ(font.face, L"Tahoma");
    EXPECT_EQ(font.size.value, 12);
    EXPECT_EQ(font.size.kind, unit_points);
    EXPECT_EQ(font.mask, logical_font::has_weight | logical_font::has_style);
    EXPECT_EQ(font.style, 0);

    // The font does not come back exactly as set: the bold weight reads 175, and strikeout is gone
    // from the style.
    parser.set_font(logical_font(unit(20, unit_pixels), L"Courier", logical_font::fw_bold,
        logical_font::italic | logical_font::underline | logical_font::strikeout));
    font = parser.get_font();
    EXPECT_EQ(font.face, L"Courier");
    EXPECT_EQ(font.size.value, 20);
    EXPECT_EQ(font.weight.value, 175);
    EXPECT_EQ(font.style, logical_font::italic | logical_font::underline);

    auto style = std::make_shared<Style>();
    style->font.face = L"Mine";
    // set_style keeps a copy, so the caller's later change to its own object does not reach the
    // parser.
    parser.set_style(style);
    style->font.face = L"Changed";
    EXPECT_EQ(parser.style()->font.face, L"Mine");

    // With no source there is nothing to resolve against: the address comes back unchanged, and
    // null becomes an empty string.
    EXPECT_EQ(parser.resolve_url(L"b.htm"), L"b.htm");
    EXPECT_EQ(parser.resolve_url(nullptr), L"");
    std::shared_ptr<kav::Stream> source = kav::create_file_stream((kav::testing::test_folder() / "a.htm").string(), false);
    ASSERT_TRUE(source);
    parser.set_source(source);
    EXPECT_EQ(parser.resolve_url(L"b.htm"), kav::url::combine(source->name().c_str(), L"b.htm"));
    // Guards the line above, which would also hold if combine and resolve_url both returned the
    // address untouched.
    EXPECT_NE(parser.resolve_url(L"b.htm"), L"b.htm");
}

// Writes each 16-bit unit low byte first, so U+00E9 becomes E9 00. A character outside the BMP is
// already two units and gives four bytes.
std::string utf16le(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The same units high byte first: U+00E9 becomes 00 E9.
std::string utf16be(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

// The reader chooses its decoder by these leading bytes. Without one of them it reads UTF-16LE, so
// the bytes of "ab", 61 62, become the single unit 6261.
const std::string le_mark = "\xFF\xFE";
const std::string be_mark = "\xFE\xFF";
const std::string utf8_mark = "\xEF\xBB\xBF";

TEST(RichPlainText, Inputs)
{
    // 511 units fill 1022 bytes, so one more unit ends exactly at byte 1024. The cases about the
    // buffer end put a CR or the first half of a surrogate pair there and its partner after it.
    const std::u16string x511(511, u'x');
    const std::wstring wx511(511, L'x');
    // CR, LF and CR LF each end a line. A break that ends a short text opens no further paragraph,
    // so "a\n" is one line and "a\n\n" is two, yet even an empty input gives one empty paragraph.
    // A surrogate pair or UTF-8 sequence survives the buffer end, while a CR LF cut there counts
    // as two breaks.
    const struct {
        const char* name;
        // Inputs with zero bytes are built with an explicit length, since a plain literal would
        // end at the first zero. Literals are split after a hex escape, as in "\x80" "b", because
        // the escape would otherwise swallow the letter b as another digit.
        std::string bytes;
        std::vector<std::wstring> lines;
    } cases[] = {
        { "UTF-16LE mark", le_mark + utf16le(u"a\r\nb\n"), { L"a", L"b" } },
        { "UTF-16BE mark", be_mark + utf16be(u"a\nb\u00E9"), { L"a", L"b\u00E9" } },
        { "UTF-8 mark", utf8_mark + "a\nb\xC3\xA9", { L"a", L"b\u00E9" } },
        { "no mark", utf16le(u"a\rb"), { L"a", L"b" } },
        { "UTF-8 without a mark reads as UTF-16LE", "ab", { L"\u6261" } },
        { "LF CR is two breaks", utf16le(u"a\n\rb"), { L"a", L"", L"b" } },
        { "CR LF split at the buffer end", utf16le(x511 + u"\r\nb"), { wx511, L"", L"b" } },
        { "final break of a short text", utf16le(u"a\n"), { L"a" } },
        { "final CR of a short text", utf16le(u"a\r"), { L"a" } },
        { "an empty line before the final break", utf16le(u"a\n\n"), { L"a", L"" } },
        { "a break alone", utf16le(u"\n"), { L"" } },
        { "empty", "", { L"" } },
        { "odd byte count", utf16le(u"ab") + "c", { L"ab" } },
        { "truncated UTF-8", utf8_mark + "a\n\xE2\x82", { L"a" } },
        { "invalid UTF-8 drops the rest of the buffer", utf8_mark + "ok\xFF rest", { L"ok" } },
        { "outside the BMP in UTF-16", utf16le(u"a\U0001F600b"), { L"a\U0001F600b" } },
        { "outside the BMP in UTF-16BE", be_mark + utf16be(u"\U0001F600"), { L"\U0001F600" } },
        { "outside the BMP in UTF-8", utf8_mark + "a\xF0\x9F\x98\x80" "b", { L"a\U0001F600b" } },
        { "surrogate pair split at the buffer end", utf16le(x511 + u"\U0001F600"), { wx511 + L"\U0001F600" } },
        { "UTF-8 sequence split at the buffer end", utf8_mark + std::string(1022, 'x') + "\xF0\x9F\x98\x80",
            { std::wstring(1022, L'x') + L"\U0001F600" } },
        { "lone surrogate stays one unit", utf16le(u"a") + std::string("\x00\xD8", 2) + utf16le(u"b"), { L"a\xD800" L"b" } },
        { "lone surrogate at the end", utf16le(u"a") + std::string("\x00\xD8", 2), { L"a\xD800" } },
        { "white space", utf16le(u"  a \t  b  \n\tc"), { L"a b ", L"c" } },
        { "mark only", be_mark, { L"" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PTParser parser;
        parser.set_source(memory_stream(c.bytes));
        ASSERT_TRUE(parser.run());
        auto document = parser.get_document();
        ASSERT_TRUE(document);
        EXPECT_EQ(paragraphs(*document), c.lines);
        // The same bytes go through the fuzz target as well; its result is not compared here, it
        // only has to return.
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    }
}

TEST(RichPlainText, EveryLineIsAParagraphAtLeastOneFontHigh)
{
    PTParser parser;
    parser.set_source(memory_stream(le_mark + utf16le(u"one\n\ntwo words")));
    ASSERT_TRUE(parser.run());
    auto document = parser.get_document();
    // The last paragraph was closed again, so the reader ends with the document as its current
    // container.
    EXPECT_EQ(parser.current(), document);
    EXPECT_EQ(document->get_text(), L"one\r\n\r\ntwo words\r\n");
    const auto& children = document->children();
    ASSERT_EQ(children.size(), 5u);
    // The first two children are not paragraphs; the three lines follow them.
    for (auto it = std::next(children.begin(), 2); it != children.end(); ++it) {
        auto paragraph = std::dynamic_pointer_cast<ContainerCell>(*it);
        ASSERT_TRUE(paragraph);
        EXPECT_EQ(paragraph->get_parent(), document);
        // Without this minimum the empty middle line, which holds no word, would have nothing to
        // give it a height.
        EXPECT_EQ(paragraph->minimum_height().kind, unit_font_height);
        EXPECT_EQ(paragraph->minimum_height().value, 1.0);
    }
}

TEST(RichPlainText, CellsOutliveTheirReaderAndEachOther)
{
    // A word kept from one reading while the next reading makes many cells:
    // the memory of the first stays its own until its last cell is gone,
    // though its reader and document are gone.
    std::shared_ptr<WordCell> kept;
    {
        PTParser parser;
        parser.set_source(memory_stream(le_mark + utf16le(u"first kept")));
        ASSERT_TRUE(parser.run());
        const auto paragraph = std::dynamic_pointer_cast<ContainerCell>(parser.get_document()->children().back());
        ASSERT_TRUE(paragraph);
        kept = std::dynamic_pointer_cast<WordCell>(paragraph->children().back());
        ASSERT_TRUE(kept);
    }
    EXPECT_EQ(kept->text, L"kept");
    // A cell does not keep its parent alive: once the document is gone the parent reads as null.
    EXPECT_EQ(kept->get_parent(), nullptr);

    std::u16string many;
    // The fifth letter repeats every 26 words, which lets a word be checked by its index: 27 % 26
    // is 1, so word 27 is "wordb ".
    for (int i = 0; i < 20000; ++i)
        many += u"word" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u' ';
    std::shared_ptr<DocumentCell> second;
    {
        PTParser parser;
        parser.set_source(memory_stream(le_mark + utf16le(many)));
        ASSERT_TRUE(parser.run());
        second = parser.get_document();
    }
    EXPECT_EQ(kept->text, L"kept");
    const auto paragraph = std::dynamic_pointer_cast<ContainerCell>(second->children().back());
    ASSERT_TRUE(paragraph);
    ASSERT_EQ(paragraph->children().size(), 20000u);
    EXPECT_EQ(std::static_pointer_cast<WordCell>(paragraph->children()[27])->text, L"wordb ");

    // The last cells of a reading may go on another thread.
    std::thread([document = std::move(second)]() mutable { document.reset(); }).join();
    kept.reset();
}

TEST(RichArena, HandsOutSeparateAlignedMemoryOfEverySize)
{
    cell_arena* arena = cell_arena::create();
    std::vector<std::pair<std::byte*, std::size_t>> taken;
    // Tiny, odd and very large requests are mixed, and small ones follow large ones, so the arena
    // has to carry on after a block of 200 KB.
    for (std::size_t bytes : { 1u, 24u, 176u, 16u * 1024 + 1, 64u * 1024, 200u * 1024, 3u, 40000u, 8u }) {
        SCOPED_TRACE(bytes);
        auto* memory = static_cast<std::byte*>(arena->allocate(bytes, 16));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 16, 0u);
        // Filled to the last byte, so that anything the arena later writes into a block shows up
        // in the final count.
        std::fill(memory, memory + bytes, std::byte { 0x5A });
        // Two blocks are apart when one ends at or before the start of the other.
        for (const auto& [other, size] : taken)
            EXPECT_TRUE(memory + bytes <= other || other + size <= memory);
        taken.emplace_back(memory, bytes);
    }
    // Read before the first release, while every hold on the memory still stands.
    for (const auto& [memory, bytes] : taken)
        EXPECT_EQ(std::count(memory, memory + bytes, std::byte { 0x5A }), static_cast<std::ptrdiff_t>(bytes));
    // One hold per allocation, then the creator's own.
    for (std::size_t i = 0; i < taken.size(); ++i)
        arena->release();
    arena->close();
}

TEST(RichPlainText, WithoutASourceRunFails)
{
    kav::testing::TraceCapture trace;
    PTParser parser;
    EXPECT_FALSE(parser.run());
    // Raised inside parse(), so the error ends in run() as false.
    EXPECT_EQ(parser.get_document(), nullptr);
    EXPECT_NE(trace.text().find("(throw) ->"), std::string::npos);
    EXPECT_NE(trace.text().find("don't set source ("), std::string::npos);
}

TEST(RichPlainText, MalformedInputsNeverCrash)
{
    // Cut-off marks, overlong and surrogate UTF-8 sequences, lone surrogates with an odd byte
    // behind them, and long runs of one byte.
    std::vector<std::string> inputs = {
        "\xFE", "\xFF", "\xEF\xBB", utf8_mark + "\xC0\x80\xED\xA0\x80", be_mark + std::string("\xD8\x00\xD8\x00\x00", 5),
        std::string(5000, '\r'), std::string(4097, '\0'), utf8_mark + std::string(3000, '\xFF'),
    };
    std::string junk;
    // Repeatable junk: i = 1 gives 7919 >> 3 = 989, whose low byte is DD. The largest product,
    // 4095 * 7919, still fits in an int.
    for (int i = 0; i < 4096; ++i)
        junk += static_cast<char>((i * 7919) >> 3);
    // The same junk with no mark and with two different marks, to take it through each of the
    // decoders.
    inputs.push_back(junk);
    inputs.push_back(utf8_mark + junk);
    inputs.push_back(be_mark + junk);
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.size());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
    }
}

}
}
