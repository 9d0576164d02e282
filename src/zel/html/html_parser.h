#pragma once

#include "src/zel/color.h"
#include "src/zel/font.h"
#include "src/zel/html/html_values.h"
#include "src/zel/rich_format/rf_cell.h"
#include "src/zel/rich_format/rf_parser.h"
#include "src/zel/rich_format/rf_table.h"

#include <libxml/tree.h>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

/// How many bytes at the start of a page are searched for the end of its XML
/// declaration: a declaration is a few dozen bytes, and one that has not ended
/// by then names no encoding the reader takes.
inline constexpr std::size_t max_declaration_size = 512;
/// The longest encoding name the reader takes from a declaration: the names
/// libxml2 and iconv know are far shorter.
inline constexpr std::size_t max_encoding_name = 64;

/// libxml2's tree of bytes in that encoding (empty: detected), read as the
/// reader reads a source, its messages sent to the trace; null when it gives none. Never throws.
KAV_EXPORT std::shared_ptr<xmlDoc> read_html_tree(std::string_view bytes, const std::string& encoding);

/// The handling of one element: it runs when the start tag is read up to the
/// point where it awaits the element's content, and on from there once the
/// element has ended. A handling that ends without awaiting the content leaves
/// the content unread. What the handling throws is kept for the reader to rethrow.
class element_task {
public:
    struct promise_type {
        std::exception_ptr error;

        element_task get_return_object() { return element_task(handle::from_promise(*this)); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() { }
        void unhandled_exception() { error = std::current_exception(); }
    };
    using handle = std::coroutine_handle<promise_type>;

    element_task() = default;
    element_task(element_task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) { }
    element_task& operator=(element_task&& other) noexcept
    {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    /// A handling still waiting for its content ends here without running the rest.
    ~element_task()
    {
        if (m_handle)
            m_handle.destroy();
    }

    /// Whether there is a handling and it has ended.
    bool ended() const { return m_handle && m_handle.done(); }
    /// Runs the rest of the handling, if any is left; rethrows what it threw.
    void finish()
    {
        if (m_handle && !m_handle.done())
            m_handle.resume();
        rethrow();
    }
    /// Rethrows what the handling threw so far.
    void rethrow() const
    {
        if (m_handle && m_handle.promise().error)
            std::rethrow_exception(m_handle.promise().error);
    }

private:
    explicit element_task(handle h) : m_handle(h) { }
    handle m_handle;
};

/// Reads an HTML stream into a rich-text document: libxml2 parses it and
/// reports each start tag, text and end tag as it reads them, and each element
/// is handled by the operation of its tag while the parse goes on, without a
/// tree of libxml2's. libxml2's own messages go to the trace, never to the standard error.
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

    element_task on_head(element node);
    element_task on_body(element node);
    element_task on_font(element node);
    element_task on_b_i(element node);
    element_task on_sub_sup(element node);
    element_task on_heading(element node);
    element_task on_p(element node);
    element_task on_div(element node);
    element_task on_br(element node);
    element_task on_a(element node);
    element_task on_table(element node);
    element_task on_table_section(element node);
    element_task on_tr(element node);
    element_task on_td(element node);
    element_task on_ul(element node);
    element_task on_ol(element node);
    element_task on_li(element node);
    element_task on_dl(element node);

private:
    enum list_kind : std::int32_t { list_unordered = 0, list_ordered = 1, list_definition = 2, list_none = 3 };

    /// An element whose end is still to come, and what its end undoes.
    struct open_element {
        element_task handling;
        bool preformatted = false;
    };

    friend struct sax_events;

    /// The encoding libxml2 is to read the source in, empty to let it choose;
    /// moves the read position past a byte-order mark.
    std::string decide_encoding();
    /// What a handler awaits to let the element's content be read.
    static std::suspend_always content() { return {}; }
    void start_element(const xmlChar* name, const xmlChar** attributes);
    void end_element();
    /// Makes the text gathered since the last tag (or comment) the words it holds.
    void flush_text();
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
    /// The text of the text being read, as libxml2 gave it and as wide text.
    std::string m_pending;
    std::wstring m_text;
    /// How many pre elements the reading is inside.
    int m_preformatted = 0;
    /// The elements open from the first (the root) in, each with what its end does.
    std::vector<open_element> m_open;
    /// How deep the reading is inside an element whose content is left unread; 0 outside one.
    int m_unread_depth = 0;
    /// The root element has begun, and ended.
    bool m_root_seen = false;
    bool m_root_ended = false;
    /// A comment or an instruction came before the root element.
    bool m_node_before_root = false;
    /// Elements after the root's end belong to the root, as a tree of libxml2's puts them.
    bool m_root_takes_more = false;
    /// The grid cells the document's tables share.
    std::shared_ptr<rf::GridBudget> m_grid_budget = std::make_shared<rf::GridBudget>();
    /// What a handling threw while libxml2 was reading, rethrown once it returns.
    std::exception_ptr m_error;
};

}
