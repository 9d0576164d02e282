// The element handlers of the HTML reader: each gives one element its meaning
// in the document. Font and colour changes are markers placed where they
// happen, and every handler that places one places another after the content
// to bring the previous state back.

#include "src/zel/html/html_parser.h"

#include "src/zel/html/html_tag.h"
#include "src/zel/html/html_values.h"
#include "src/zel/rich_format/rf_cell.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/rich_format/rf_table.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace zel::html {

namespace {

// Values kept on m_list_styles and chosen per item in on_li. The first three have a glyph in
// marker_of, the others up to 7 are written from the counter, and style_none writes nothing.
enum list_style : std::int32_t {
    style_disc = 0,
    style_square = 1,
    style_circle = 2,
    style_lower_alpha = 3,
    style_upper_alpha = 4,
    style_decimal = 5,
    style_lower_roman = 6,
    style_upper_roman = 7,
    style_none = -1,
};

// The mask marks size, face, weight and style as set, so the style states all four, including the
// plain weight and the lack of italics.
std::shared_ptr<rf::Style> font_style(const wchar_t* face, double points)
{
    auto style = std::make_shared<rf::Style>();
    logical_font font;
    font.face = face;
    font.size = unit(points, unit_points);
    font.weight = logical_font::fw_normal;
    font.style = 0;
    font.mask = logical_font::has_size | logical_font::has_face | logical_font::has_weight | logical_font::has_style;
    style->set_font(font);
    return style;
}

std::shared_ptr<rf::Style> colour_style(long r, long g, long b)
{
    auto style = std::make_shared<rf::Style>();
    style->set_text_colour(255, r, g, b);
    return style;
}


// Null means that the style has no fixed glyph; on_li then goes on to the numbered forms.
const wchar_t* marker_of(std::int32_t style)
{
    switch (style) {
    case style_disc:
        return L"\u25CF";
    case style_square:
        return L"\u25A0";
    case style_circle:
        return L"\u25CB";
    default:
        return nullptr;
    }
}

/// Explicit font sizes above this are read as this: every glyph of a larger
/// font would cost the device memory by the square of its size.
constexpr long max_explicit_size = 512;

// Takes a long long so that a sum of an index and a 32-bit number cannot overflow before it is
// clamped: 3 with "+9" gives 12 and is held at 7.
int clamp_index(long long index)
{
    return static_cast<int>(std::clamp<long long>(index, 1, 7));
}

}

element_task HTMLParser::on_head(element)
{
    if (m_document) {
        // The parser starts from the default style's font, and its resulting state is written
        // back, so that both begin the document in agreement.
        if (const std::shared_ptr<rf::Style> style = m_document->get_style(L"default")) {
            set_font(style->font);
            style->font = get_font();
        }
        m_document->set_style(L"a.link", colour_style(0, 0, 238));
        m_document->set_style(L"a.alink", colour_style(0, 0, 238));
        m_document->set_style(L"a.vlink", colour_style(0x55, 0x1A, 0x88));
        m_document->set_style(L"H1", font_style(L"Tahoma", 18));
        m_document->set_style(L"H2", font_style(L"Tahoma", 16));
        m_document->set_style(L"H3", font_style(L"Tahoma", 14));
        m_document->set_style(L"H4", font_style(L"Tahoma", 12));
        m_document->set_style(L"H5", font_style(L"Tahoma", 10));
        m_document->set_style(L"H6", font_style(L"Tahoma", 8));
        m_document->set_style(L"P", font_style(L"Tahoma", 8));
        auto pre = std::make_shared<rf::Style>();
        pre->font.face = L"Courier New";
        pre->font.style = 0;
        // Size and weight are left out of the mask, so this style states only the face and the
        // upright form.
        pre->font.mask = logical_font::has_face | logical_font::has_style;
        m_document->set_style(L"PRE", pre);
        auto address = std::make_shared<rf::Style>();
        address->font.style = logical_font::italic;
        address->font.mask = logical_font::has_style;
        m_document->set_style(L"ADDRESS", address);
    }
    co_await content();
}

// Applies the page's colours to the document's styles before any content is read. A colour that
// cannot be parsed leaves the style as it was.
element_task HTMLParser::on_body(element node)
{
    if (m_document) {
        const std::wstring link = get_attribute(node, "link");
        const std::shared_ptr<rf::Style> link_style = m_document->get_style(L"a.link");
        if (!link.empty() && link_style) {
            if (const auto colour = parse_color(link))
                link_style->set_text_colour(colour->a, colour->r, colour->g, colour->b);
        }
        const std::shared_ptr<rf::Style> style = m_document->get_style(L"default");
        const std::wstring text = get_attribute(node, "text");
        if (!text.empty() && style) {
            if (const auto colour = parse_color(text)) {
                style->set_text_colour(colour->a, colour->r, colour->g, colour->b);
                // The colour is kept as text, because on_font and on_a save and restore it in that
                // form and parse it again when they need a marker.
                m_text_colour = text;
                m_document->set_style(L"default", style);
            }
        }
        const std::wstring background = get_attribute(node, "bgcolor");
        if (!background.empty() && style) {
            if (const auto colour = parse_color(background)) {
                style->set_background(colour->a, colour->r, colour->g, colour->b);
                m_background_colour = background;
            }
        }
    }
    const std::shared_ptr<rf::ContainerCell> block = open_paragraph();
    if (m_document) {
        // These are the markers that the outermost element in the body saves and later returns to,
        // so they must be set before the content is read.
        last_font = m_document->get_default_font();
        last_colour = m_document->get_default_colour();
    }
    co_await content();
    close_opened(block);
}

// Changes colour, size and face for the content only. The saved values live in the coroutine's
// frame across co_await, so nested elements each return to their own starting state.
element_task HTMLParser::on_font(element node)
{
    const logical_font saved_font = get_font();
    const std::wstring saved_colour = m_text_colour;
    const int saved_index = m_size_index;
    const std::shared_ptr<rf::FontCell> saved_font_marker = last_font;
    const std::shared_ptr<rf::ColourCell> saved_colour_marker = last_colour;

    bool font_changed = false;
    const std::wstring colour = get_attribute(node, "color");
    const bool colour_changed = !colour.empty();
    if (colour_changed) {
        m_text_colour = colour;
        // last_colour itself stays out of the tree here; the cell that is added is a second one
        // that refers to it.
        last_colour = make_cell<rf::ColourCell>(parse_color(colour), rf::ColourCell::sets_text);
        rf::add_child(m_current, make_cell<rf::ColourCell>(std::shared_ptr<rf::Cell>(last_colour)));
    }
    const std::wstring size = get_attribute(node, "size");
    if (!size.empty()) {
        font_changed = true;
        if (size[0] == L'+' || size[0] == L'-') {
            // A signed size counts from the index outside this element: from 3, "+2" gives 5, and
            // "-5" gives -2, which is clamped to 1.
            set_size_index(clamp_index(static_cast<long long>(saved_index) + wtol32(size)));
        } else {
            // A bare number is an index, so "5" selects size 5. With a suffix it is a length:
            // "12pt" is 12 points, while any other suffix counts as pixels, so "900px" becomes 512
            // pixels.
            const font_size_value split = split_font_size(size);
            if (split.suffix.empty()) {
                set_size_index(clamp_index(split.number));
            } else {
                const long number = std::min(split.number, max_explicit_size);
                m_size = unit(static_cast<double>(number), split.suffix == L"pt" ? unit_points : unit_pixels);
                // -1 lies outside the 1 to 7 that clamp_index gives and goes with a size stored
                // directly in m_size.
                set_size_index(-1);
            }
        }
    }
    const std::wstring face = get_attribute(node, "face");
    if (!face.empty()) {
        m_face = face;
        font_changed = true;
    }
    // One marker placed after both attributes covers size and face together.
    if (font_changed)
        place_font_marker();

    co_await content();

    // The index goes back first and the whole font after it, so that the saved font, with any
    // explicit size, has the last word.
    set_size_index(saved_index);
    set_font(saved_font);
    m_text_colour = saved_colour;
    if (font_changed)
        restore_font_marker(saved_font_marker);
    if (colour_changed) {
        // Without an earlier marker the colour is parsed from m_text_colour, which is why that
        // text has to be restored before this point.
        if (saved_colour_marker)
            last_colour = make_cell<rf::ColourCell>(referent(saved_colour_marker));
        else
            last_colour = make_cell<rf::ColourCell>(parse_color(m_text_colour), rf::ColourCell::sets_text);
        rf::add_child(m_current, last_colour);
    }
}

// Serves two elements: the bold tag changes the weight, and any other tag routed here sets
// italics. Only one field changes, so nested elements combine, and the saved font undoes just this
// level.
element_task HTMLParser::on_b_i(element node)
{
    const logical_font saved_font = get_font();
    const std::shared_ptr<rf::FontCell> saved_marker = last_font;
    if (get_tag_code(reinterpret_cast<const char*>(node.name)) == tag_b)
        m_weight = logical_font::fw_bold;
    else
        m_italic = true;
    place_font_marker();
    co_await content();
    set_font(saved_font);
    restore_font_marker(saved_marker);
}

element_task HTMLParser::on_sub_sup(element node)
{
    // Only the vertical position is saved, since nothing else changes here. A subscript inside a
    // superscript replaces it and then gives it back.
    const std::int32_t saved_script = m_extra.vertical;
    const std::shared_ptr<rf::FontCell> saved_marker = last_font;
    const bool sub = get_tag_code(reinterpret_cast<const char*>(node.name)) == tag_sub;
    set_script(sub ? rf::vertical_subscript : rf::vertical_superscript);
    place_font_marker();
    co_await content();
    m_extra.vertical = saved_script;
    restore_font_marker(saved_marker);
}

// Sets a fixed face, weight and size whatever font surrounds the heading. Sizes run from index 7
// for the first level down to 4.
element_task HTMLParser::on_heading(element node)
{
    const logical_font saved_font = get_font();
    const int saved_index = m_size_index;
    // These are the common values; the cases below override them where a level differs.
    m_weight = logical_font::fw_bold;
    m_italic = false;
    m_underline = false;
    m_face = L"Tahoma";
    switch (get_tag_code(reinterpret_cast<const char*>(node.name))) {
    case tag_h1:
        set_size_index(7);
        break;
    case tag_h2:
        set_size_index(6);
        break;
    case tag_h3:
        set_size_index(5);
        break;
    // This level shares index 5 with the third and differs from it by italics and normal weight.
    // The default case differs from the fifth level in the same way.
    case tag_h4:
        set_size_index(5);
        m_italic = true;
        m_weight = logical_font::fw_normal;
        break;
    case tag_h5:
        set_size_index(4);
        break;
    default:
        set_size_index(4);
        m_italic = true;
        m_weight = logical_font::fw_normal;
        break;
    }
    // A block that is still empty is reused, so a heading at the start of a container leaves no
    // blank block above it. The element's own align is applied afterwards and so can override the
    // inherited one.
    if (m_current && !m_current->is_empty())
        next_block()->set_alignment(m_alignment);
    apply_align(m_current, node);
    place_font_marker();
    if (m_current)
        m_current->set_margins(unit(1.0, unit_font_height), rf::ContainerCell::margin_top);

    co_await content();

    set_size_index(saved_index);
    set_font(saved_font);
    // The font state is already back, so a fresh marker made from it ends the heading's font.
    place_font_marker();
}

// Gives the paragraph a block with half a font height above and below. The closing next_block
// leaves an empty block, which a directly following paragraph reuses, so no blank block comes
// between the two.
element_task HTMLParser::on_p(element node)
{
    const unit saved_line_height = m_line_height;
    const long saved_alignment = m_alignment;
    if (m_current && !m_current->is_empty()) {
        const std::shared_ptr<rf::ContainerCell> block = next_block();
        block->set_line_height(saved_line_height);
        block->set_alignment(saved_alignment);
    }
    if (m_current) {
        m_current->set_margins(unit(0.5, unit_font_height), rf::ContainerCell::margin_top);
        apply_align(m_current, node);
        // The resolved alignment becomes the parser's, so that a line break inside the paragraph,
        // which starts a new block from m_alignment, keeps it.
        m_alignment = m_current->format().alignment;
    }

    co_await content();

    // The bottom margin must be set before next_block, which makes another block current.
    if (m_current)
        m_current->set_margins(unit(0.5, unit_font_height), rf::ContainerCell::margin_bottom);
    if (m_current && !m_current->is_empty()) {
        const std::shared_ptr<rf::ContainerCell> block = next_block();
        block->set_line_height(saved_line_height);
        block->set_alignment(saved_alignment);
    }
    m_alignment = saved_alignment;
    m_line_height = saved_line_height;
}

element_task HTMLParser::on_div(element node)
{
    // With a style attribute two blocks are started without testing for an empty one, and align is
    // not read.
    if (!get_attribute(node, "style").empty()) {
        next_block();
        next_block();
        co_await content();
        co_return;
    }
    const long saved_alignment = m_alignment;
    if (m_current && !m_current->is_empty())
        next_block();
    const std::wstring align = get_attribute(node, "align");
    // Without align the surrounding alignment carries on into the content.
    if (!align.empty())
        m_alignment = parse_align(align);
    if (m_current)
        m_current->set_alignment(m_alignment);

    co_await content();

    m_alignment = saved_alignment;
    // Content after the element gets a block with the outer alignment. If the current block is
    // still empty it is reused and only its alignment changes.
    if (m_current && !m_current->is_empty())
        next_block();
    if (m_current)
        m_current->set_alignment(m_alignment);
}

// Starts a block even when the current one is empty, so two breaks in a row leave a blank line.
// The height of one font height gives such an empty block its room.
element_task HTMLParser::on_br(element)
{
    const std::shared_ptr<rf::ContainerCell> block = next_block();
    block->set_line_height(m_line_height);
    block->set_alignment(m_alignment);
    block->set_height(unit(1.0, unit_font_height));
    // There is no content to wait for; this statement is what makes the function a coroutine.
    co_return;
}

element_task HTMLParser::on_a(element node)
{
    const std::wstring name = get_attribute(node, "name");
    if (!name.empty())
        rf::add_child(m_current, make_cell<rf::AnchorCell>(name.c_str()));
    const std::wstring href = get_attribute(node, "href");
    // Without an address the element is at most an anchor: its content keeps the surrounding link
    // and colour.
    if (href.empty()) {
        co_await content();
        co_return;
    }
    // The link applies only while the content is read; the outer one, if any, comes back at the
    // end.
    const std::shared_ptr<rf::LinkInfo> saved_link = current_link;
    current_link = std::make_shared<rf::LinkInfo>(href.c_str(), get_attribute(node, "target").c_str());

    bool coloured = false;
    std::wstring saved_colour;
    // The colour comes from the document's style, so a link colour given on the body element is
    // picked up here.
    const std::shared_ptr<rf::Style> style = m_document ? m_document->get_style(L"a.link") : nullptr;
    if (style && style->has_text_colour()) {
        coloured = true;
        saved_colour = m_text_colour;
        m_text_colour = colour_text(style->text_colour);
        if (const auto colour = parse_color(m_text_colour))
            rf::add_child(m_current, make_cell<rf::ColourCell>(colour, rf::ColourCell::sets_text));
    }

    co_await content();

    if (coloured) {
        m_text_colour = saved_colour;
        rf::add_child(m_current, make_cell<rf::ColourCell>(parse_color(m_text_colour), rf::ColourCell::sets_text));
    }
    current_link = saved_link;
}

element_task HTMLParser::on_table(element node)
{
    // These values hold when the attributes are absent: no border, padding 1, spacing 2 and a
    // width of 0 as a plain number.
    long border = 0;
    long padding = 1;
    long spacing = 2;
    unit width(0.0, unit_number);
    long alignment = 0;
    std::wstring value = get_attribute(node, "border");
    if (!value.empty())
        border = wtol32(value);
    value = get_attribute(node, "cellpadding");
    if (!value.empty())
        padding = wtol32(value);
    value = get_attribute(node, "cellspacing");
    if (!value.empty())
        spacing = wtol32(value);
    value = get_attribute(node, "width");
    // A percent sign anywhere in the value selects the unit: "50%" is 50 percent, "300" is 300
    // pixels.
    if (!value.empty())
        width = unit(wtol32(value), value.find(L'%') != std::wstring::npos ? unit_percent : unit_pixels);
    value = get_attribute(node, "align");
    if (!value.empty())
        alignment = parse_align(value);

    // Read before open_paragraph, which makes a new block current and would hide the outer
    // alignment.
    const long outer_alignment = m_current ? m_current->format().alignment : 0;
    const std::shared_ptr<rf::ContainerCell> block = open_paragraph();
    // The table's align positions the block around it; the table itself takes the outer alignment
    // further down, or 1 when that is 0.
    block->set_alignment(alignment);

    auto table = make_cell<rf::TableCell>(padding, spacing, width);
    table->share_grid_budget(m_grid_budget);
    value = get_attribute(node, "bgcolor");
    if (!value.empty())
        table->set_background(parse_color(value));
    value = get_attribute(node, "height");
    // A height in percent is ignored.
    if (!value.empty() && value.find(L'%') == std::wstring::npos)
        table->set_height(unit(wtol32(value), unit_pixels));
    table->set_border_width(unit(static_cast<double>(border), unit_pixels));
    value = get_attribute(node, "color");
    if (!value.empty())
        table->set_border_colour(parse_color(value));
    else
        table->set_border_colour(std::make_shared<ColorT>(128, 128, 128, 128));

    open_container(table);
    table->set_alignment(outer_alignment != 0 ? outer_alignment : 1);

    co_await content();

    // Rows are completed once all of them have been read and while the table is still open. The
    // containers are then closed in the reverse of their opening order.
    table->complete_rows();
    close_opened(table);
    close_opened(block);
}

element_task HTMLParser::on_table_section(element node)
{
    const std::wstring align = get_attribute(node, "align");
    // Directly inside a table the current container is the table itself, so the alignment is set
    // there and not on a section of its own.
    if (!align.empty() && m_current)
        m_current->set_alignment(parse_align(align));
    co_await content();
}

element_task HTMLParser::on_tr(element)
{
    // Only a table starts rows; anywhere else a row is plain content.
    if (auto* table = dynamic_cast<rf::TableCell*>(m_current.get()))
        table->add_row();
    co_await content();
}

element_task HTMLParser::on_td(element node)
{
    // A cell whose direct container is not a table adds only its content.
    const auto table = std::dynamic_pointer_cast<rf::TableCell>(m_current);
    if (!table) {
        co_await content();
        co_return;
    }
    auto cell = make_cell<rf::TableCellCell>();
    table->add_cell(cell);
    std::wstring value = get_attribute(node, "bgcolor");
    if (!value.empty())
        cell->set_background(parse_color(value));
    value = get_attribute(node, "color");
    if (!value.empty())
        cell->set_border_colour(parse_color(value));
    value = get_attribute(node, "border");
    if (!value.empty())
        cell->set_border_width(parse_length(value));
    value = get_attribute(node, "height");
    if (!value.empty())
        cell->set_cell_height(parse_length(value));
    value = get_attribute(node, "width");
    if (!value.empty())
        cell->set_cell_width(parse_length(value));
    value = get_attribute(node, "align");
    if (!value.empty())
        cell->set_alignment(parse_align(value));

    // The cell is closed by its own pointer, since its content may have replaced the first
    // paragraph with other blocks by then.
    open_container(cell);
    open_paragraph();
    co_await content();
    close_opened(cell);
}

// Pushes one kind and one style, and pops both after the content, so on_li finds the innermost
// list at the back. An unknown type gives discs.
element_task HTMLParser::on_ul(element node)
{
    m_list_kinds.push_back(list_unordered);
    const std::wstring type = get_attribute(node, "type");
    if (type == L"square")
        m_list_styles.push_back(style_square);
    else if (type == L"circle")
        m_list_styles.push_back(style_circle);
    else
        m_list_styles.push_back(style_disc);
    co_await content();
    m_list_kinds.pop_back();
    m_list_styles.pop_back();
}

// Also pushes a counter, which an unordered list does not, so a bullet list nested in a numbered
// one leaves the outer count alone.
element_task HTMLParser::on_ol(element node)
{
    m_list_kinds.push_back(list_ordered);
    m_counters.push_back(1);
    const std::wstring type = get_attribute(node, "type");
    // Case matters here: "a" and "A" select different styles.
    if (type == L"a")
        m_list_styles.push_back(style_lower_alpha);
    else if (type == L"A")
        m_list_styles.push_back(style_upper_alpha);
    else if (type == L"i")
        m_list_styles.push_back(style_lower_roman);
    else if (type == L"I")
        m_list_styles.push_back(style_upper_roman);
    else
        m_list_styles.push_back(style_decimal);
    const std::wstring start = get_attribute(node, "start");
    // The start value is the number of the first item: with "5" the items count 5, 6, 7.
    if (!start.empty())
        m_counters.back() = wtol32(start);
    co_await content();
    m_list_kinds.pop_back();
    m_counters.pop_back();
    m_list_styles.pop_back();
}

element_task HTMLParser::on_dl(element)
{
    // Only the kind is pushed. on_li does not take a style from m_list_styles for this kind, so an
    // enclosing list's marker is not used by mistake.
    m_list_kinds.push_back(list_definition);
    co_await content();
    m_list_kinds.pop_back();
}

element_task HTMLParser::on_li(element node)
{
    const std::shared_ptr<rf::ContainerCell> block = open_paragraph();
    const std::int32_t kind = m_list_kinds.empty() ? list_none : m_list_kinds.back();
    const std::wstring value = get_attribute(node, "value");
    // An explicit value moves the list's own counter, so later items go on from it: after "10"
    // comes 11.
    if (!value.empty() && kind == list_ordered && !m_counters.empty())
        m_counters.back() = wtol32(value);

    // This remains for an item of a definition list without a type, and for an ordered item with
    // an unknown type. Such an ordered item shows no number but is still counted.
    std::int32_t style = style_none;
    const std::wstring type = get_attribute(node, "type");
    // The item's own type wins over the list's. Outside ordered lists an unknown type gives a
    // disc.
    if (!type.empty()) {
        if (kind != list_ordered)
            style = type == L"square" ? style_square : type == L"circle" ? style_circle : style_disc;
        else if (type == L"1")
            style = style_decimal;
        else if (type == L"a")
            style = style_lower_alpha;
        else if (type == L"A")
            style = style_upper_alpha;
        else if (type == L"i")
            style = style_lower_roman;
        else if (type == L"I")
            style = style_upper_roman;
    } else if ((kind == list_unordered || kind == list_ordered) && !m_list_styles.empty()) {
        style = m_list_styles.back();
    } else if (kind == list_none) {
        // An item outside any list still gets a bullet.
        style = style_disc;
    }

    // Numbered styles arise only when the innermost list is ordered, so the counter at the back is
    // then that list's own.
    const std::int32_t counter = m_counters.empty() ? 0 : m_counters.back();
    if (const wchar_t* marker = marker_of(style)) {
        add_text(marker, -1);
    } else if (style == style_decimal) {
        add_text(std::to_wstring(counter).c_str(), -1);
        add_text(L". ", -1);
    } else if (style == style_lower_alpha || style == style_upper_alpha) {
        // The two flags have opposite senses: to_alpha is passed true for lower case, to_roman
        // true for upper case.
        add_text(to_alpha(counter, style == style_lower_alpha).c_str(), -1);
    } else if (style == style_lower_roman || style == style_upper_roman) {
        add_text(to_roman(counter, style == style_upper_roman).c_str(), -1);
    }

    // Lists nested in the content push and pop their own counters, so the back is this list's
    // counter again when it is advanced.
    co_await content();
    close_opened(block);
    // The counter is a 32-bit value that wraps past its largest value.
    if (kind == list_ordered && !m_counters.empty())
        m_counters.back() = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_counters.back()) + 1u);
}

}
