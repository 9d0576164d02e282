/*
 * Builds the root cell of a document, keeps its named styles and finds lines by position. create()
 * makes the cell and hands it to init(), which puts in the default markers; set_style() keeps
 * those markers in step with the "default" style. The line functions read the line references held
 * in the layout context.
 */
#include "src/zel/rich_format/rf_document.h"

#include "src/zel/clipboard.h"
#include "src/zel/rich_format/rf_style.h"

#include <algorithm>

namespace zel::rf {

std::shared_ptr<DocumentCell> DocumentCell::create()
{
    std::shared_ptr<DocumentCell> document(new DocumentCell);
    init(document);
    return document;
}

void DocumentCell::init(const std::shared_ptr<DocumentCell>& document)
{
    // This cannot be done in the constructor, because add_child takes the parent's shared pointer.
    // The font goes before the colour, the order promised for the first two children.
    add_child(document, document->m_default_font);
    add_child(document, document->m_default_colour);
    document->set_style(L"default", document->get_style(L"default"));
    // -1 stands for not laid out; the facet's update lays out only a document in that state.
    document->m_memory.laid_out_width = -1;
}

DocumentCell::DocumentCell()
{
    auto style = default_style ? std::make_shared<Style>(*default_style) : std::make_shared<Style>();
    m_default_font = std::make_shared<FontCell>(style->font);
    m_default_colour = std::make_shared<ColourCell>(0, 255, 255, 255, ColourCell::sets_text);
    m_styles[L"default"] = std::move(style);
}

DocumentCell::~DocumentCell() = default;

void DocumentCell::reset_layout()
{
    ContainerCell::reset_layout();
    m_fonts.clear();
}

std::wstring DocumentCell::get_text()
{
    std::wstring text;
    for (const std::shared_ptr<Cell>& child : m_children)
        text += child->get_text();
    return text;
}

bool DocumentCell::copy_to_clipboard(Clipboard& clipboard)
{
    const bool opened_here = !clipboard;
    if (opened_here && !clipboard.open())
        return false;
    clipboard.paste(get_text());
    if (opened_here)
        clipboard.close();
    return true;
}

std::shared_ptr<Style> DocumentCell::get_style(const std::wstring& name) const
{
    const auto found = m_styles.find(name);
    return found == m_styles.end() ? nullptr : found->second;
}

void DocumentCell::set_style(const std::wstring& name, std::shared_ptr<Style> style)
{
    m_styles[name] = style;
    // A null style is stored too, but leaves the markers as they were.
    if (name != L"default" || !style)
        return;
    m_default_font->font = style->font;
    if (style->has_text_colour()) {
        const long* c = style->text_colour;
        m_default_colour->set_colour(std::make_shared<ColorT>(c[0], c[1], c[2], c[3]));
    }
}

long DocumentCell::line_top(int i) const
{
    return m_context.line_refs[static_cast<std::size_t>(i)]->absolute_position().second;
}

Cell* DocumentCell::get_line(int i)
{
    const int count = line_count();
    // std::clamp needs an upper bound that is not below the lower one, so no lines must be handled
    // first.
    if (count == 0)
        return this;
    return m_context.line_refs[static_cast<std::size_t>(std::clamp(i, 0, count - 1))];
}

int DocumentCell::line_of(Cell* cell)
{
    const int count = line_count();
    if (!cell || count == 0)
        return -1;
    const long top = cell->absolute_position().second;
    int line = 0;
    for (int i = 1; i < count && line_top(i) <= top; ++i)
        line = i;
    return line;
}

int DocumentCell::line_at(long y)
{
    const int count = line_count();
    for (int i = 0; i < count; ++i) {
        if (line_top(i) > y)
            return i;
    }
    return count - 1;
}

int DocumentCell::scroll_limit(long view_height)
{
    const int count = line_count();
    const long last_descent = count > 0 ? m_context.line_refs.back()->descent : 0;
    return line_at(height - view_height - last_descent);
}

}
