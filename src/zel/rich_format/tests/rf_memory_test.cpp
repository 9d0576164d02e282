// What layouts remember to use again (a word's measured size, a container's
// children's sizes and narrowest width, a table's measuring) changes no
// layout: a corpus of documents laid out in a sequence of widths gives the
// same geometry, byte for byte, as the same documents laid out with nothing
// remembered.

#include "src/rtl/stream.h"
#include "src/zel/html/html_parser.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_ptparser.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/rich_format/rf_table.h"
#include "src/zel/tests/test_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zel::rf {
namespace {

using test::TestDevice;

std::shared_ptr<kav::Stream> stream_of(const std::string& bytes)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    stream->rseek(0, kav::seek_begin);
    return stream;
}

std::shared_ptr<DocumentCell> read_html(const std::string& html)
{
    html::HTMLParser parser;
    parser.set_source(stream_of(html));
    parser.run();
    return parser.get_document();
}

std::shared_ptr<DocumentCell> read_plain(const std::string& text)
{
    PTParser parser;
    parser.set_source(stream_of(text));
    parser.run();
    return parser.get_document();
}

/// Pages made from a seed: paragraphs and divisions in every alignment, fonts
/// of several faces and sizes, bold, italic, raised and lowered text, breaks,
/// links, lists, preformatted text, words too long for a line and tables
/// (bordered, padded, of given widths, some with a table in a cell).
class PageMaker {
public:
    explicit PageMaker(std::uint32_t seed) : m_seed(seed) { }

    std::string page()
    {
        std::string html = "<html><body>";
        const int blocks = 3 + pick(6);
        for (int i = 0; i < blocks; ++i)
            html += block(0);
        return html + "</body></html>";
    }

private:
    int pick(int count)
    {
        m_seed = m_seed * 1103515245u + 12345u;
        return static_cast<int>((m_seed >> 16) % static_cast<std::uint32_t>(count));
    }

    std::string word()
    {
        static const char* const words[] = { "a", "lens", "gathers", "light", "to", "one", "point,", "the", "focus;",
            "Ww", "iii", "refraction", "(sharp)", "x", "convergent", "mirror", "-", "42", "thin",
            "an_overlong_word_without_any_place_to_break_it" };
        return words[pick(20)];
    }

    std::string text(int count)
    {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                out += pick(8) == 0 ? "  " : " ";
            out += word();
        }
        return out;
    }

    /// Words with inline markup around some of them.
    std::string inline_run(int depth)
    {
        std::string out;
        const int parts = 1 + pick(5);
        for (int i = 0; i < parts; ++i) {
            switch (depth < 2 ? pick(10) : 0) {
            case 1:
                out += "<b>" + inline_run(depth + 1) + "</b> ";
                break;
            case 2:
                out += "<i>" + inline_run(depth + 1) + "</i>";
                break;
            case 3:
                out += "<font size=\"" + std::to_string(1 + pick(7)) + "\">" + inline_run(depth + 1) + "</font> ";
                break;
            case 4:
                out += std::string("<font face=\"") + (pick(2) ? "DejaVu Serif" : "Liberation Mono") + "\">"
                    + inline_run(depth + 1) + "</font>";
                break;
            case 5:
                out += (pick(2) ? "<sup>" : "<sub>") + text(1 + pick(2)) + (pick(2) ? "</sup> " : "</sub>");
                break;
            case 6:
                out += "<a href=\"page" + std::to_string(pick(3)) + ".html\">" + text(1 + pick(3)) + "</a> ";
                break;
            case 7:
                out += text(1 + pick(3)) + "<br>";
                break;
            default:
                out += text(1 + pick(12)) + " ";
                break;
            }
        }
        return out;
    }

    std::string table(int depth)
    {
        static const char* const widths[] = { "", " width=\"100%\"", " width=\"60%\"", " width=\"240\"", " width=\"30\"" };
        std::string out = "<table" + std::string(widths[pick(5)]);
        if (pick(2))
            out += " border=\"" + std::to_string(pick(3)) + "\"";
        if (pick(2))
            out += " cellpadding=\"" + std::to_string(pick(6)) + "\" cellspacing=\"" + std::to_string(pick(4)) + "\"";
        out += ">";
        // A nested table's cells are few: without reuse each level lays out the ones inside several times.
        const int rows = 1 + pick(depth == 0 ? 3 : 2);
        const int columns = 1 + pick(depth == 0 ? 3 : 2);
        for (int r = 0; r < rows; ++r) {
            out += "<tr>";
            for (int c = 0; c < columns; ++c) {
                static const char* const cell_widths[] = { "", "", " width=\"50%\"", " width=\"80\"" };
                out += "<td" + std::string(cell_widths[pick(4)]) + ">";
                out += depth < 1 && pick(4) == 0 ? table(depth + 1) : inline_run(1);
                out += "</td>";
            }
            out += "</tr>";
        }
        return out + "</table>";
    }

    std::string block(int depth)
    {
        static const char* const aligns[] = { "left", "right", "center", "justify" };
        switch (pick(9)) {
        case 0:
            return "<div align=\"" + std::string(aligns[pick(4)]) + "\">" + inline_run(0) + "</div>";
        case 1: {
            const std::string level = std::to_string(1 + pick(3));
            return "<h" + level + ">" + text(1 + pick(4)) + "</h" + level + ">";
        }
        case 2: {
            const std::string kind = pick(2) ? "ul" : "ol";
            std::string list = "<" + kind + ">";
            const int items = 1 + pick(4);
            for (int i = 0; i < items; ++i)
                list += "<li>" + inline_run(1) + (depth < 1 && pick(4) == 0 ? block(depth + 1) : "") + "</li>";
            return list + "</" + kind + ">";
        }
        case 3:
            return "<pre>" + text(2 + pick(4)) + "\n\t" + text(1 + pick(4)) + "\n</pre>";
        case 4:
        case 5:
            return table(0);
        default:
            return "<p align=\"" + std::string(aligns[pick(4)]) + "\">" + inline_run(0) + "</p>";
        }
    }

    std::uint32_t m_seed;
};

/// The corpus: the example module's own pages, pages made from seeds, plain
/// text, and tables nested several deep.
std::vector<std::pair<std::string, std::shared_ptr<DocumentCell>>> corpus()
{
    std::vector<std::pair<std::string, std::shared_ptr<DocumentCell>>> documents;
    for (const char* name : { "lenses.html", "pages.html" }) {
        std::ifstream in(std::filesystem::path(KAV_EXAMPLE_CONTENT) / name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        documents.emplace_back(name, read_html(bytes.str()));
    }
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
        documents.emplace_back("made from seed " + std::to_string(seed), read_html(PageMaker(seed).page()));
    documents.emplace_back("plain text", read_plain("A lens gathers light.\r\n\r\nThe focus\tlies behind it,\r\n"
                                                    "an_overlong_word_without_any_place_to_break_it and more.\r\n"));
    for (const char* cell : { "<table><tr><td>", "<table border=1 cellpadding=2 width=\"90%\"><tr><td>a b</td><td>" }) {
        std::string nested = "<html><body>";
        for (int i = 0; i < 5; ++i)
            nested += cell + std::string("deep ");
        nested += "inside";
        for (int i = 0; i < 5; ++i)
            nested += "</td></tr></table> after";
        documents.emplace_back(std::string("nested ") + cell, read_html(nested + "</body></html>"));
    }
    return documents;
}

/// What DocumentCell::layout does, in a layout run of serial 0, under which
/// nothing is remembered (layout_key's rule), and with tables that reuse no
/// measuring: every word is measured and every container and table laid out
/// anew. Only the fonts are made once, in the run's cache, as a document makes them.
void lay_out_remembering_nothing(DocumentCell& document, long width, RenderDevice& device, layout_context& context,
    font_cache& fonts)
{
    if (document.laid_out_width() == width)
        return;
    const std::shared_ptr<Font> font = device.get_font();
    context = layout_context();
    context.run = std::make_shared<layout_run>();
    context.run->fonts = &fonts;
    if (const std::shared_ptr<Style> style = document.get_style(L"default")) {
        context.line_height = style->format.line_height;
        context.alignment = style->format.alignment;
    }
    testing::set_table_reuse(false);
    document.ContainerCell::layout(width, device, context);
    testing::set_table_reuse(true);
    if (!context.line_refs.empty())
        document.height += context.line_refs.back()->descent;
    device.select_font(font);
}

/// Every cell's geometry in document order, each container's preferred width,
/// the lines with their reference cells' places and the widest line, as bytes.
std::string layout_bytes(DocumentCell& document, const layout_context& context)
{
    std::vector<long> values;
    std::function<void(Cell&)> walk = [&](Cell& cell) {
        values.insert(values.end(), { cell.x, cell.y, cell.width, cell.height, cell.descent });
        if (auto* container = dynamic_cast<ContainerCell*>(&cell)) {
            values.push_back(container->get_preferred_width());
            values.push_back(static_cast<long>(container->children().size()));
            for (const auto& child : container->children())
                walk(*child);
        }
    };
    walk(document);
    values.push_back(context.lines);
    values.push_back(context.widest_line);
    for (Cell* line : context.line_refs) {
        const auto [x, y] = line->absolute_position();
        values.insert(values.end(), { x, y, line->height });
    }
    std::string bytes(values.size() * sizeof(long), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

int calc_calls(TestDevice& device)
{
    const std::vector<std::string> calls = device.take_calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), "calc_text"));
}

TEST(LayoutMemory, LayoutsAreTheSameWithAndWithoutWhatEarlierLayoutsRemembered)
{
    TestDevice remembering;
    TestDevice forgetting;
    int measured_remembering = 0;
    int measured_forgetting = 0;
    std::size_t compared = 0;
    const auto with_memory = corpus();
    const auto without = corpus();
    ASSERT_EQ(with_memory.size(), without.size());
    for (std::size_t d = 0; d < with_memory.size(); ++d) {
        SCOPED_TRACE(with_memory[d].first);
        DocumentCell& first = *with_memory[d].second;
        DocumentCell& second = *without[d].second;
        ASSERT_GT(first.get_text().size(), 20u);
        layout_context context;
        font_cache fonts;
        // Widths one after the other, as a facet resized lays a document out;
        // 0 marks a reset of the layout in between.
        for (const long width : { 640L, 200L, 640L, 0L, 200L, 37L, 1L, 0L, 640L }) {
            SCOPED_TRACE(width);
            if (width == 0) {
                first.reset_layout();
                second.reset_layout();
                continue;
            }
            first.layout(width, remembering);
            lay_out_remembering_nothing(second, width, forgetting, context, fonts);
            measured_remembering += calc_calls(remembering);
            measured_forgetting += calc_calls(forgetting);
            const std::string expected = layout_bytes(second, context);
            const std::string laid_out = layout_bytes(first, first.context());
            ASSERT_EQ(laid_out.size(), expected.size());
            const auto differs = std::mismatch(laid_out.begin(), laid_out.end(), expected.begin());
            ASSERT_TRUE(differs.first == laid_out.end())
                << "first difference at byte " << (differs.first - laid_out.begin()) << " of " << laid_out.size();
            ++compared;
        }
    }
    EXPECT_EQ(compared, with_memory.size() * 7);
    // The remembering layouts did use what they remembered.
    EXPECT_LT(measured_remembering, measured_forgetting);
}

}
}
