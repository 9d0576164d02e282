/*
 * Feeds short literal inputs to the key and value reader, the two markup readers and the small
 * string, stack, stream and scanner types beneath them, and compares the results with values
 * worked out by hand. The helpers run a markup reader to its end and copy every element into plain
 * strings, because a reader shows one tag at a time and moves on with the next read. Grammar
 * tables go through both the file reader and the stream reader and expect the same outcome from
 * each. The error code is taken after the last element, so it tells why reading stopped.
 */
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/markup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace yarro3d;

/// A memory file holding text, as a resource library would hand it out.
std::unique_ptr<memory_file> file_with(const std::string& text)
{
    auto f = std::make_unique<memory_file>();
    // The extra byte keeps the request above zero for an empty text. The size attached below
    // leaves it out, so a reader must go by the size and not look for a closing NUL.
    void* block = std::malloc(text.size() + 1);
    std::memcpy(block, text.data(), text.size());
    f->attach_buffer(block, static_cast<int>(text.size()));
    return f;
}

// A copy of one tag that stays valid after the reader has moved on.
struct Element {
    std::string name;
    std::string text;
    uint32_t flags;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// The elements in reading order, and the reader's error once it gave no more; 0 stands for a clean
// end.
struct Reading {
    std::vector<Element> elements;
    int error;
};

Element current(const markup_tag& tag)
{
    // The strings are copied through c_str(), so a name or text would be cut at an embedded NUL.
    Element e { tag.get_name().c_str(), tag.text().c_str(), tag.flags(), {} };
    for (int i = 0; i < tag.attribute_count(); ++i)
        e.attributes.emplace_back(tag.attribute_name(i).c_str(), tag.attribute_value(i).c_str());
    return e;
}

Reading read_file_markup(const std::string& text)
{
    // f must live as long as the reader, which works on the raw pointer. The result of next_tag is
    // ignored on purpose of the callers: damaged inputs also go on to read_element and show their
    // error there.
    auto f = file_with(text);
    markup_file_tokenizer reader(f.get());
    reader.next_tag();
    Reading r { {}, 0 };
    while (reader.read_element())
        r.elements.push_back(current(reader));
    r.error = reader.error();
    return r;
}

Reading read_memory_markup(const std::string& text)
{
    memory_stream stream(text.data(), static_cast<int>(text.size()), true);
    // The 4096 is the read buffer that the long-element test below overruns; the result should not
    // depend on where its edges fall.
    markup_tokenizer reader(&stream, markup_tokenizer::mode_read, 4096, nullptr);
    reader.next_tag();
    Reading r { {}, 0 };
    while (reader.read_element())
        r.elements.push_back(current(reader));
    r.error = reader.error();
    return r;
}

TEST(KeyValueTest, Lines)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    // Keys and values come out in lower case, with the blanks in front of them gone but those
    // behind a value kept. A '#' starts a comment just where it is the first character after
    // blanks. A line without '=', such as "word" or "[main]", ends the reading without making it
    // fail: "a = 1\nword\nb = 2\n" gives the pair of a alone. Blank lines at the end do not add
    // pairs.
    const Case cases[] = {
        { "blanks and capitals", "  Gravity =   False\n", { { "gravity", "false" } } },
        { "hash inside a value", "name = my box # big\n", { { "name", "my box # big" } } },
        { "line starting with '='", "= x\n", { { "", "x" } } },
        { "one word ends the file", "a = 1\nword\nb = 2\n", { { "a", "1" } } },
        { "section header first", "[main]\na = 1\n", {} },
        { "no final line feed", "a = 1\nb = 2", { { "a", "1" }, { "b", "2" } } },
        { "several final line feeds", "a = 1\n\n\n\n", { { "a", "1" } } },
        { "trailing blanks stay", "a = x   \n", { { "a", "x   " } } },
        { "comment lines", "# a = 1\n   # b\nc=3\n", { { "c", "3" } } },
        { "carriage returns dropped", "a\r = 1\r\n", { { "a", "1" } } },
        { "nothing after '='", "a =   \nb = 2\n", { { "a", "" }, { "b", "2" } } },
        { "repeated keys stay apart", "a = 1\na = 2\n", { { "a", "1" }, { "a", "2" } } },
        { "tabs", "\tkey\t=\tvalue\n", { { "key", "value" } } },
        { "empty", "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = file_with(c.text);
        std::vector<CComString> keys;
        std::vector<CComString> values;
        // Reading succeeds for the empty text too, since its file has a block attached.
        ASSERT_TRUE(read_key_values(f.get(), keys, values));
        ASSERT_EQ(keys.size(), values.size());
        std::vector<std::pair<std::string, std::string>> pairs;
        for (size_t i = 0; i < keys.size(); ++i)
            pairs.emplace_back(keys[i].GetString(), values[i].GetString());
        EXPECT_EQ(pairs, c.pairs);
    }
    // No block attached is a failure, unlike the attached text of no bytes in the table above.
    memory_file empty;
    std::vector<CComString> keys;
    std::vector<CComString> values;
    EXPECT_FALSE(read_key_values(&empty, keys, values));
    EXPECT_FALSE(read_key_values(nullptr, keys, values));
}

TEST(MarkupTest, ElementsOfALightFile)
{
    // Five tags are written but three elements come back: the declaration and the comment are
    // passed over, and the close tag of light counts as an element of its own.
    const Reading r = read_file_markup(
        "<?xml version=\"1.0\"?>\n<!-- lights -->\n<light name=\"sun\" type=\"2\">\n"
        "  <diffuse r=\"1\" g=\"0.5\" b=\"0.25\"/>\n</light>\n");
    EXPECT_EQ(r.error, 0);
    ASSERT_EQ(r.elements.size(), 3u);
    EXPECT_EQ(r.elements[0].name, "light");
    // The text starts behind '<' and keeps the closing '>'. The line feed and blanks before the
    // child are dropped.
    EXPECT_EQ(r.elements[0].text, "light name=\"sun\" type=\"2\">");
    EXPECT_EQ(r.elements[0].flags, markup_tag::flag_open);
    EXPECT_EQ(r.elements[0].attributes, (std::vector<std::pair<std::string, std::string>> { { "name", "sun" },
                                            { "type", "2" } }));
    EXPECT_EQ(r.elements[1].name, "diffuse");
    EXPECT_EQ(r.elements[1].text, "diffuse r=\"1\" g=\"0.5\" b=\"0.25\"/>");
    EXPECT_EQ(r.elements[1].flags, 0u);
    EXPECT_EQ(r.elements[2].name, "light");
    EXPECT_EQ(r.elements[2].flags, markup_tag::flag_close);
}

TEST(MarkupTest, GrammarCases)
{
    // names lists the elements without their close tags. An empty first_attributes means that
    // attributes are not compared for that row.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::string>> first_attributes;
        int error;
    };
    // The errors seen here are 16 for input ending in a tag or with an element open, 17 for an end
    // right after "</", 18 for a close tag that does not fit and 19 for an end in a declaration.
    // In "<a><b></a><c/></a>" the first "</a>" directly follows "<b>" and closes b without a look
    // at its name, so c is a child of a and the last "</a>" fits. In "<a><b><c/></a>" a child
    // stands between, the name is compared with b, and the result is 18.
    const Case cases[] = {
        { "hyphenated name", "<my-box size=\"2\"/>", { "my" }, { { "size", "2" } }, 0 },
        { "blank before '='", "<a x =\"1\" y= \"2\"/>", { "a" }, { { "", "1" }, { "y", "2" } }, 0 },
        { "entities", "<a v=\"b&amp;c &lt;&gt;&quot;\" w=\"b&c\"/>", { "a" }, { { "v", "b&c <>\"" }, { "w", "b&c" } },
            0 },
        { "'>' ends the tag inside a value", "<a v=\"x>y\"/>", {}, {}, 16 },
        { "close tag of an outer element", "<a><b><c/></a>", { "a", "b", "c" }, {}, 18 },
        { "an inner close tag is taken unchecked", "<a><b></a><c/></a>", { "a", "b", "c" }, {}, 0 },
        { "stray close tag", "</a>", {}, {}, 18 },
        { "end inside a tag", "<a><b x=\"1\"", { "a" }, {}, 16 },
        { "end with an open element", "<a><b/>", { "a", "b" }, {}, 16 },
        { "end after '</'", "<a><b/></", { "a", "b" }, {}, 17 },
        { "end in a declaration", "<a/><!DOCTYPE x", { "a" }, {}, 19 },
        { "declaration between elements", "<a/><!DOCTYPE x><b/>", { "a", "b" }, {}, 0 },
        { "comment between elements", "<a/><!-- <c/> --><b/>", { "a", "b" }, {}, 0 },
        { "text closes at once", "<title>Hello</title><b/>", { "title", "b" }, {}, 0 },
        { "blank after '<'", "< a/>", { "a" }, {}, 0 },
        { "empty", "", {}, {}, 0 },
        { "NUL ends the input", std::string("<a/>\0<b/>", 9), { "a" }, {}, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readings are made before the loop body runs, and the same expectations apply to
        // each.
        for (const Reading& r : { read_file_markup(c.text), read_memory_markup(c.text) }) {
            std::vector<std::string> names;
            for (const Element& e : r.elements)
                if (!(e.flags & markup_tag::flag_close))
                    names.push_back(e.name);
            EXPECT_EQ(names, c.names);
            if (!c.first_attributes.empty()) {
                // Leaves the test here when nothing was read, as the next line takes the first
                // element.
                ASSERT_FALSE(r.elements.empty());
                EXPECT_EQ(r.elements[0].attributes, c.first_attributes);
            }
            EXPECT_EQ(r.error, c.error);
        }
    }
}

TEST(MarkupTest, ElementText)
{
    // An element holding just text is read together with its close tag, so two pairs of tags give
    // two elements and title has no flags. Blanks at the start of a text are dropped, but the one
    // before the CDATA section stays. The section's content joins the text without its marks, and
    // "<raw>" in it is not taken for a tag.
    const Reading r = read_file_markup("<title>Hello world</title><p a=\"1\">  spaced <![CDATA[<raw>]]></p>");
    ASSERT_EQ(r.elements.size(), 2u);
    EXPECT_EQ(r.elements[0].text, "title>Hello world");
    EXPECT_EQ(r.elements[0].flags, 0u);
    EXPECT_EQ(r.elements[1].text, "p a=\"1\">spaced <raw>");
    EXPECT_EQ(r.elements[1].flags, markup_tag::flag_cdata);
}

TEST(MarkupTest, NextTag)
{
    struct Case {
        const char* name;
        const char* text;
        HRESULT result;
    };
    const Case cases[] = {
        { "blanks first", " \r\n\t<a/>", S_OK },
        { "declaration first", "<?xml version=\"1.0\"?><a/>", S_OK },
        { "text first", "hello <a/>", E_FAIL },
        { "empty", "", S_OK },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = file_with(c.text);
        markup_file_tokenizer reader(f.get());
        EXPECT_EQ(reader.next_tag(), c.result);
        // The empty input also succeeds but has no tag to compare. Otherwise the reader must stand
        // on the '<' of the first element, past blanks and declaration, with nothing of it
        // consumed.
        if (c.result == S_OK && *c.text) {
            EXPECT_TRUE(reader.match_text("<a"));
        }
    }
}

TEST(MarkupTest, LongElementsAndTextsAcrossTheBuffer)
{
    // Elements longer than the 4096-byte buffer, and elements that straddle it.
    std::string text = "<root>";
    // More than twice the buffer, so one value needs several refills.
    const std::string long_value(10000, 'v');
    text += "<big value=\"" + long_value + "\"/>";
    for (int i = 0; i < 500; ++i)
        text += "<item n=\"" + std::to_string(i) + "\"/>";
    text += "</root>";
    for (const Reading& r : { read_file_markup(text), read_memory_markup(text) }) {
        EXPECT_EQ(r.error, 0);
        // The open root, big, 500 items and the closing root: 1 + 1 + 500 + 1.
        ASSERT_EQ(r.elements.size(), 503u);
        EXPECT_EQ(r.elements[1].attributes.at(0).second, long_value);
        // Item i sits at 2 + i, behind root and big. A character lost or doubled at a buffer edge
        // would change its number.
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(r.elements[2 + i].attributes.at(0).second, std::to_string(i)) << i;
        EXPECT_EQ(r.elements.back().flags, markup_tag::flag_close);
    }
}

TEST(MarkupTest, AttributeHelpers)
{
    const Reading r = read_file_markup("<diffuse r=\"1\" b=\"0.25\" x=\"2.5\" z=\"-1e1\"/>");
    ASSERT_EQ(r.elements.size(), 1u);
    // The helpers work on a live reader standing on a tag, not on the copied Element, so the same
    // text is opened again.
    auto f = file_with("<diffuse r=\"1\" b=\"0.25\" x=\"2.5\" z=\"-1e1\"/>");
    markup_file_tokenizer reader(f.get());
    reader.next_tag();
    ASSERT_TRUE(reader.read_element());
    // Channels without an attribute become 0, alpha included, and attributes with other names are
    // ignored.
    const D3DCOLORVALUE colour = read_colour_attributes(reader);
    EXPECT_FLOAT_EQ(colour.r, 1);
    EXPECT_FLOAT_EQ(colour.g, 0);
    EXPECT_FLOAT_EQ(colour.b, 0.25f);
    EXPECT_FLOAT_EQ(colour.a, 0);
    const CalVector v = read_vector_attributes(reader);
    EXPECT_FLOAT_EQ(v.x, 2.5f);
    EXPECT_FLOAT_EQ(v.y, 0);
    EXPECT_FLOAT_EQ(v.z, -10);
    // Counted in the tag's text, behind '<': "diffuse" fills 0 to 6, then blank 7, r 8, '=' 9 and
    // the quote 10. With four attributes, index 4 is the first past the end and gives -1.
    EXPECT_EQ(reader.attribute_quote_offset(0), 10);
    EXPECT_EQ(reader.attribute_quote_offset(4), -1);
    EXPECT_TRUE(reader.attribute_name(9).empty());
}

TEST(MarkupTest, MalformedInputsEndCleanly)
{
    // Strings holding a NUL are built with an explicit length, or they would end at it. The long
    // ones pass or approach the buffer size in a name, in entities, in open brackets and in
    // blanks.
    const std::vector<std::string> inputs = {
        "<",
        "<!",
        "<!--",
        "<!-- never closed <a/>",
        "<a x=\"unterminated/>",
        "<a x=\"1\"",
        std::string("<a\0b>", 5),
        std::string("\0\0\0", 3),
        "<" + std::string(20000, 'n') + ">",
        "<a>" + std::string(20000, '&'),
        std::string(3000, '<'),
        "</" + std::string(5000, ' '),
        "<![CDATA[",
        "<a><![CDATA[ no end",
        "<a b=\"&quot\"/>",
        std::string("\xFF\xFE<a/>"),
    };
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<e>";
    // No result is compared: the test asks that both readers come back from each input.
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 20));
        read_file_markup(input);
        read_memory_markup(input);
    }
    const Reading r = read_file_markup(deep);
    EXPECT_NE(r.error, 0);
    // Each "<e>" is one level deeper than the last, so this bound is a limit on nesting: the
    // reader stops with an error long before level 100000.
    EXPECT_LE(r.elements.size(), 300u);
}

TEST(SharedStringTest, GrowthAndSharing)
{
    shared_string a;
    // -1 marks a string that has no counted block yet; release() at the end must lead back to it.
    EXPECT_EQ(a.ref_count(), -1);
    a.append(std::string(50, 'a').c_str());
    a.reserve(100);
    // 50 + 100 + 13 = 163, raised to 256, less the 12 header bytes that the capacity leaves out.
    EXPECT_EQ(a.capacity(), 244);
    EXPECT_EQ(a.length(), 50);

    shared_string b;
    b = a;
    EXPECT_EQ(a.ref_count(), 2);
    // After the assignment both strings point at one block. The append to b must first give b its
    // own, or a would change with it.
    EXPECT_EQ(b.c_str(), a.c_str());
    b.append("!");
    EXPECT_EQ(a.length(), 50);
    EXPECT_EQ(b.length(), 51);
    EXPECT_EQ(a.ref_count(), 1);
    EXPECT_EQ(b.ref_count(), 1);
    // A clone rounds length + 13 up to the next multiple of 32.
    shared_string c = b;
    // Here 51 + 13 is 64, already a multiple of 32, and a whole step is still added, which makes
    // 96.
    c.clone_buffer();
    EXPECT_EQ(c.capacity(), 96 - 12);

    // Growth from a string built by appending: length + n + 13 raised by a
    // step of 64, 128 or 512 (a full step when already a multiple).
    struct Growth {
        int length;
        int more;
        int capacity;
    };
    // For 50 and 65 the sum is 128, already a multiple of the step, so it goes to 256. For 200 and
    // 100 it is 313, raised to 384. In the last row nothing grows: 64 - 12 = 52 bytes hold 51
    // characters and the NUL exactly.
    for (const Growth& g : { Growth { 0, 1, 32 - 12 }, Growth { 50, 65, 256 - 12 }, Growth { 200, 100, 384 - 12 },
             Growth { 600, 10, 1024 - 12 }, Growth { 50, 1, 64 - 12 } }) {
        SCOPED_TRACE(g.length);
        shared_string s;
        s.append(std::string(g.length, 'x').c_str());
        s.append(std::string(g.more, 'y').c_str());
        EXPECT_EQ(s.capacity(), g.capacity);
        EXPECT_EQ(s.length(), g.length + g.more);
    }

    shared_string text("abc");
    text.append_char('d');
    text.push_char('e');
    EXPECT_STREQ(text.c_str(), "abcde");
    // Writing through the raw buffer leaves the stored length alone, so update_length must follow
    // to measure the text again.
    std::strcpy(text.get_buffer(10), "xy");
    text.update_length();
    EXPECT_EQ(text.length(), 2);
    // The source lies inside the string's own buffer, so assign must not destroy it before
    // copying.
    text.assign(text.c_str() + 1);
    EXPECT_STREQ(text.c_str(), "y");
    text.release();
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.ref_count(), -1);
}

TEST(NameStackTest, PushPopAndGrowth)
{
    name_stack stack;
    EXPECT_EQ(stack.size(), 0);
    EXPECT_EQ(stack.top(), nullptr);
    stack.push("light");
    // The first push makes the buffer its own: 16 header bytes raised to 64.
    EXPECT_EQ(stack.capacity(), 64 - 16);
    EXPECT_STREQ(stack.pop(), "light");
    EXPECT_EQ(stack.size(), 0);
    EXPECT_EQ(stack.used(), 0);

    stack.push("a");
    stack.push("bb");
    // The copy must split off before its push, which leaves the original at two names.
    name_stack copy = stack;
    copy.push("ccc");
    EXPECT_EQ(stack.size(), 2);
    EXPECT_EQ(copy.size(), 3);
    EXPECT_STREQ(copy.at(2), "ccc");
    EXPECT_STREQ(stack.top(), "bb");
    for (int i = 0; i < 200; ++i)
        stack.push("0123456789");
    // An entry takes its characters, a NUL and 4 more bytes: 6 for "a", 7 for "bb" and 15 for ten
    // digits.
    EXPECT_EQ(stack.used(), 6 + 7 + 200 * 15);
    EXPECT_GE(stack.capacity(), stack.used());
    // A large block grows in steps of 1024, the 16 header bytes included.
    EXPECT_EQ((stack.capacity() + 16) % 1024, 0);
    EXPECT_STREQ(stack.at(0), "a");
}

TEST(EntityTest, Decoding)
{
    // The second argument is a character that ends the decoding early; NUL means the whole string.
    // An ampersand that starts no complete entity counts as itself, so "&quot" without its
    // semicolon keeps all 5 characters.
    EXPECT_EQ(decoded_length("a&amp;b", '\0'), 3);
    EXPECT_EQ(decoded_length("a&b", '\0'), 3);
    EXPECT_EQ(decoded_length("&quot", '\0'), 5);
    EXPECT_EQ(decoded_length("ab\"cd", '"'), 2);
    char buffer[4];
    // The size includes the NUL: four bytes hold three characters. A stop character in first place
    // still leaves a terminated empty string.
    decode_entities_to("abcdef", buffer, 4, '\0');
    EXPECT_STREQ(buffer, "abc");
    decode_entities_to("\"abc", buffer, 4, '"');
    EXPECT_STREQ(buffer, "");
    decode_entities_to("&lt;&gt;", buffer, 4, '\0');
    EXPECT_STREQ(buffer, "<>");
    shared_string out("x");
    decode_entities_append("&amp;y\"z", out, '"');
    EXPECT_STREQ(out.c_str(), "x&y");
}

TEST(MemoryStreamTest, ReadsInPieces)
{
    const char data[] = "0123456789";
    memory_stream stream(data, 10, false);
    char buffer[4];
    std::vector<int> counts;
    for (int i = 0; i < 4; ++i) {
        // Starting from -1 shows that the stream writes the count itself, also the 0 at its end.
        int count = -1;
        stream.read(buffer, 4, &count);
        counts.push_back(count);
    }
    EXPECT_EQ(counts, (std::vector<int> { 4, 4, 2, 0 }));
}

TEST(XTextScannerTest, Primitives)
{
    const std::string text = "  // comment\n# other\n\t  Mesh { 12; -3.5 // x\n 7 }";
    x_text_scanner scanner { text.data(), text.data() + text.size() };
    scanner.skip_blanks_and_comments();
    EXPECT_EQ(std::string(scanner.position, 4), "Mesh");
    // Goes past letters, braces and comments to the next digit or minus sign. It would stay where
    // it is on a number, so the test steps over "12;" and "-3.5" by hand.
    scanner.skip_to_number();
    EXPECT_EQ(*scanner.position, '1');
    scanner.position += 3;
    scanner.skip_to_number();
    EXPECT_EQ(*scanner.position, '-');
    scanner.position += 4;
    scanner.skip_to_number();
    EXPECT_EQ(*scanner.position, '7');
    // The last line has no line feed, so skipping it must stop at end.
    scanner.skip_line();
    EXPECT_EQ(scanner.position, scanner.end);

    _triangle3d a;
    _triangle3d b;
    // The two triangles differ in link[2], and the larger one there is the greater key.
    a.link[2] = 5;
    b.link[2] = 3;
    EXPECT_TRUE(x_text_scanner::key_greater(a, b));
    EXPECT_FALSE(x_text_scanner::key_greater(b, a));
}

} // namespace
