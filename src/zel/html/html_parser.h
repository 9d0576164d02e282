#pragma once

#include "src/zel/color.h"
#include "src/zel/font.h"
#include "src/zel/rich_format/rf_cell.h"
#include "src/zel/rich_format/rf_parser.h"

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel::html {

/// The marker a new reference to marker should refer to: the last one of its
/// chain of references, which is what the whole chain applies. Chains would
/// otherwise grow with every element, and layout, drawing and freeing recurse along them.
template <class Marker>
std::shared_ptr<rf::Cell> referent(std::shared_ptr<Marker> marker)
{
    while (auto next = std::dynamic_pointer_cast<Marker>(marker->reference))
        marker = std::move(next);
    return marker;
}

/// The largest HTML source the reader takes; a longer one fails to read.
inline constexpr std::uint64_t max_document_size = 4u << 20;

/// libxml2's tree of bytes in that encoding (empty: detected), read as the
/// reader reads a source, its messages sent to the trace; null when it gives none. Never throws.
KAV_EXPORT std::shared_ptr<xmlDoc> read_html_tree(std::string_view bytes, const std::string& encoding);

/// Reads an HTML stream into a rich-text document: libxml2 parses it into a
/// tree, which is then walked once, each element handled by the operation of
/// its tag. libxml2's own messages go to the trace, never to the standard error.
class KAV_EXPORT HTMLParser : public rf::Parser {
public:
    HTMLParser();
    ~HTMLParser() override;

    /// True once the document is built (a second call does nothing). Throws
    /// std::logic_error without a source, when libxml2 cannot start or
    /// returns no tree, and for a source longer than max_document_size.
    bool parse() override;

    /// The colour of an attribute value; see zel::html::parse_color.
    static std::shared_ptr<ColorT> parse_color(const std::wstring& value);

    /// -1 marks an explicit size and leaves the current one; anything else is
    /// clamped to 1..7 and selects that entry of the size table.
    void set_size_index(int index);
    int size_index() const { return m_size_index; }

    void on_head(xmlNodePtr node);
    void on_body(xmlNodePtr node);
    void on_font(xmlNodePtr node);
    void on_b_i(xmlNodePtr node);
    void on_sub_sup(xmlNodePtr node);
    void on_heading(xmlNodePtr node);
    void on_p(xmlNodePtr node);
    void on_div(xmlNodePtr node);
    void on_br(xmlNodePtr node);
    void on_a(xmlNodePtr node);
    void on_table(xmlNodePtr node);
    void on_table_section(xmlNodePtr node);
    void on_tr(xmlNodePtr node);
    void on_td(xmlNodePtr node);
    void on_ul(xmlNodePtr node);
    void on_ol(xmlNodePtr node);
    void on_li(xmlNodePtr node);
    void on_dl(xmlNodePtr node);

private:
    enum list_kind : std::int32_t { list_unordered = 0, list_ordered = 1, list_definition = 2, list_none = 3 };

    void decide_encoding(const char*& encoding);
    void walk(xmlNodePtr node);
    void walk_children(xmlNodePtr node);
    /// Inside pre: white space as written, each line break a new line.
    void add_preformatted(const std::wstring& text);
    void place_font_marker();
    void restore_font_marker(const std::shared_ptr<rf::FontCell>& saved);
    /// Makes container current again and closes it, whatever the content did
    /// to the current container in between.
    void close_opened(const std::shared_ptr<rf::ContainerCell>& container);
    /// Closes the current block and opens the next one beside it.
    std::shared_ptr<rf::ContainerCell> next_block();

    std::vector<unit> m_size_table;
    int m_size_index = 4;
    /// The source was read (a second parse does nothing).
    bool m_read = false;
    std::vector<std::int32_t> m_list_kinds;
    std::vector<std::int32_t> m_counters;
    std::vector<std::int32_t> m_list_styles;
    /// The text of the text node being read.
    std::wstring m_text;
    /// How many pre elements the walk is inside.
    int m_preformatted = 0;
};

}
