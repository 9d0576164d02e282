#include "src/zel/html/html_parser.h"

#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/zel/html/html_document.h"
#include "src/zel/html/html_tag.h"
#include "src/zel/html/html_values.h"
#include "src/zel/rich_format/rf_cell.h"
#include "src/zel/rich_format/rf_style.h"

#include <libxml/HTMLparser.h>
#include <libxml/encoding.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace zel::html {

namespace {

/// What the read callback reads from: the stream, whose bytes it keeps, or
/// bytes kept earlier; and what is left of the size budget.
struct source_reader {
    kav::Stream* stream = nullptr;
    std::string* kept = nullptr;
    std::string_view bytes;
    std::uint64_t left = 0;
    bool too_long = false;
};

int read_source(void* context, char* buffer, int length)
{
    auto* reader = static_cast<source_reader*>(context);
    if (length <= 0)
        return 0;
    if (!reader->stream) {
        const std::size_t n = std::min(reader->bytes.size(), static_cast<std::size_t>(length));
        std::copy_n(reader->bytes.data(), n, buffer);
        reader->bytes.remove_prefix(n);
        return static_cast<int>(n);
    }
    const std::uint64_t n = reader->stream->read(buffer, static_cast<std::uint64_t>(length));
    if (n > reader->left) {
        reader->too_long = true;
        return -1;
    }
    reader->left -= n;
    reader->kept->append(buffer, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

int close_source(void*)
{
    return 0;
}

void trace_structured_error(void*, xmlErrorPtr error)
{
    if (!error || !kav::trace_enabled())
        return;
    char text[kav::trace_buffer_size];
    std::snprintf(text, sizeof text, "libxml2: HTML line %d: %s", error->line, error->message ? error->message : "\n");
    kav::trace(text);
}

void trace_generic_error(void*, const char* format, ...)
{
    if (!kav::trace_enabled())
        return;
    char text[kav::trace_buffer_size] = "libxml2: ";
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text + 9, sizeof text - 9, format, arguments);
    va_end(arguments);
    kav::trace(text);
}

/// Sends libxml2's messages on this thread to the trace while it lives, and
/// puts back whatever handlers were installed before.
class error_redirect {
public:
    error_redirect()
        : m_generic(xmlGenericError)
        , m_generic_context(xmlGenericErrorContext)
        , m_structured(xmlStructuredError)
        , m_structured_context(xmlStructuredErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, trace_generic_error);
        xmlSetStructuredErrorFunc(nullptr, trace_structured_error);
    }
    error_redirect(const error_redirect&) = delete;
    error_redirect& operator=(const error_redirect&) = delete;
    ~error_redirect()
    {
        xmlSetGenericErrorFunc(m_generic_context, m_generic);
        xmlSetStructuredErrorFunc(m_structured_context, m_structured);
    }

private:
    xmlGenericErrorFunc m_generic;
    void* m_generic_context;
    xmlStructuredErrorFunc m_structured;
    void* m_structured_context;
};

struct parser_context_free {
    void operator()(htmlParserCtxtPtr context) const { htmlFreeParserCtxt(context); }
};

/// libxml2's tree of what the reader reads; null when libxml2 returns none.
std::shared_ptr<xmlDoc> read_tree(source_reader& reader, const char* encoding)
{
    // A context made for pushing keeps its progressive mode through the reset
    // that htmlCtxtReadIO does and then never asks the callbacks for input.
    const std::unique_ptr<htmlParserCtxt, parser_context_free> context(htmlNewParserCtxt());
    if (!context)
        KAV_THROW(std::logic_error("don't create HTML parser (libxml2)"));
    return std::shared_ptr<xmlDoc>(
        htmlCtxtReadIO(context.get(), read_source, close_source, &reader, "", encoding, 0), xmlFreeDoc);
}

nsHTMLTag tag_of(xmlNodePtr node)
{
    if (node->type == XML_TEXT_NODE)
        return tag_text;
    return get_tag_code(reinterpret_cast<const char*>(node->name));
}

bool is_skipped(nsHTMLTag tag)
{
    return tag == tag_form || tag == tag_meta || tag == tag_script;
}

/// Whether walking the node's children means taking its text: a text node or
/// an element named "text".
bool is_text(xmlNodePtr node)
{
    if (node->type == XML_TEXT_NODE)
        return true;
    const auto* name = reinterpret_cast<const char*>(node->name);
    return name && (name[0] | 0x20) == 't' && (name[1] | 0x20) == 'e' && (name[2] | 0x20) == 'x'
        && (name[3] | 0x20) == 't' && name[4] == 0;
}


}

HTMLParser::HTMLParser()
{
    const unit base(10, unit_points);
    for (double factor : { 0.6, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, 1.8 })
        m_size_table.push_back(base * factor);
    m_size = m_size_table[4];
    m_line_height = unit(0.0, unit_number);
}

HTMLParser::~HTMLParser() = default;

std::shared_ptr<ColorT> HTMLParser::parse_color(const std::wstring& value)
{
    return html::parse_color(value);
}

void HTMLParser::set_size_index(int index)
{
    if (index == -1) {
        m_size_index = -1;
        return;
    }
    m_size_index = std::clamp(index, 1, 7);
    m_size = m_size_table[static_cast<std::size_t>(m_size_index)];
}

std::shared_ptr<xmlDoc> read_html_tree(std::string_view bytes, const std::string& encoding)
{
    xmlInitParser();
    const error_redirect redirect;
    source_reader reader;
    reader.bytes = bytes;
    // A copy that cannot read the tree again goes without the HTML, never with an exception.
    return kav::guarded(std::shared_ptr<xmlDoc>(),
        [&] { return read_tree(reader, encoding.empty() ? nullptr : encoding.c_str()); });
}

bool HTMLParser::parse()
{
    if (m_read)
        return true;
    if (!m_source)
        KAV_THROW(std::logic_error("don't set source"));
    xmlInitParser();
    m_list_kinds.push_back(list_none);

    const error_redirect redirect;
    const char* encoding = nullptr;
    decide_encoding(encoding);
    const std::int64_t position = m_source->rtell();
    const std::uint64_t size = m_source->size();
    const std::uint64_t left = position >= 0 && static_cast<std::uint64_t>(position) < size
        ? size - static_cast<std::uint64_t>(position)
        : 0;
    if (left > max_document_size)
        KAV_THROW(std::logic_error("HTML document too large"));

    // The bytes read are kept for the document, which reads them again for a
    // copy; the tree, many times their size, goes once it is walked.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(left));
    source_reader reader;
    reader.stream = m_source.get();
    reader.kept = &bytes;
    reader.left = max_document_size;
    const std::shared_ptr<xmlDoc> dom = read_tree(reader, encoding);
    if (!dom.get())
        KAV_THROW(std::logic_error("Error parser HTML"));
    if (reader.too_long)
        KAV_THROW(std::logic_error("HTML document too large"));
    m_read = true;
    xmlNodePtr root = xmlDocGetRootElement(dom.get());

    m_document = HTMLDocument::create(std::move(bytes), encoding ? encoding : "");
    if (m_style) {
        m_document->set_style(L"default", m_style);
        m_face = m_style->font.face;
        m_size = m_style->font.size;
        m_weight = m_style->font.weight;
        if (m_style->has_text_colour())
            m_text_colour = colour_text(m_style->text_colour);
    }
    open_container(m_document);
    const std::shared_ptr<rf::ContainerCell> first = open_paragraph();
    walk(root);
    close_opened(first);
    return true;
}

void HTMLParser::decide_encoding(const char*& encoding)
{
    unsigned char head[6] {};
    const auto n = static_cast<std::int64_t>(m_source->read(head, sizeof head));
    m_source->rseek(-n, kav::seek_current);
    const xmlCharEncoding detected = xmlDetectCharEncoding(head, static_cast<int>(n));
    // libxml2 names both byte orders "UTF-16", which it reads as little-endian.
    if (detected == XML_CHAR_ENCODING_UTF16LE)
        encoding = "UTF-16LE";
    else if (detected == XML_CHAR_ENCODING_UTF16BE)
        encoding = "UTF-16BE";
    else
        encoding = xmlGetCharEncodingName(detected);
    if (encoding) {
        if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
            m_source->rseek(3, kav::seek_current);
        } else if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
            encoding = "UTF-16LE";
            m_source->rseek(2, kav::seek_current);
        } else if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
            encoding = "UTF-16BE";
            m_source->rseek(2, kav::seek_current);
        }
        return;
    }
    if (n < 4)
        return;
    if (head[0] == 0x3C && head[1] == 0x00 && head[2] == 0x21 && head[3] == 0x00)
        encoding = "UTF-16LE";
    else if (head[0] == 0x00 && head[1] == 0x3C && head[2] == 0x00 && head[3] == 0x21)
        encoding = "UTF-16BE";
}

void HTMLParser::close_opened(const std::shared_ptr<rf::ContainerCell>& container)
{
    m_current = container;
    close_container();
}

std::shared_ptr<rf::ContainerCell> HTMLParser::next_block()
{
    // The document itself is never closed, so every block stays in the tree.
    if (m_current && m_current->get_parent())
        close_container();
    return open_paragraph();
}

void HTMLParser::walk(xmlNodePtr node)
{
    if (!node || node->type == XML_COMMENT_NODE)
        return;
    const nsHTMLTag tag = tag_of(node);
    if (is_skipped(tag))
        return;
    switch (tag) {
    case tag_head:
        return on_head(node);
    case tag_body:
        return on_body(node);
    case tag_title:
    case tag_style:
    case tag_caption:
    case tag_img:
        return;
    case tag_font:
        return on_font(node);
    case tag_b:
    case tag_i:
        return on_b_i(node);
    case tag_sub:
    case tag_sup:
        return on_sub_sup(node);
    case tag_h1:
    case tag_h2:
    case tag_h3:
    case tag_h4:
    case tag_h5:
    case tag_h6:
        return on_heading(node);
    case tag_p:
        return on_p(node);
    case tag_div:
        return on_div(node);
    case tag_br:
        return on_br(node);
    case tag_a:
        return on_a(node);
    case tag_table:
        return on_table(node);
    case tag_tbody:
    case tag_thead:
    case tag_tfoot:
        return on_table_section(node);
    case tag_tr:
        return on_tr(node);
    case tag_td:
    case tag_th:
        return on_td(node);
    case tag_ul:
        return on_ul(node);
    case tag_ol:
        return on_ol(node);
    case tag_li:
        return on_li(node);
    case tag_dl:
        return on_dl(node);
    case tag_pre:
        ++m_preformatted;
        walk_children(node);
        --m_preformatted;
        return;
    default:
        return walk_children(node);
    }
}

void HTMLParser::walk_children(xmlNodePtr node)
{
    if (is_text(node)) {
        // One buffer serves every text node; the cells copy what they keep.
        m_text.clear();
        append_utf8(m_text, reinterpret_cast<const char*>(node->content));
        if (m_preformatted > 0)
            add_preformatted(m_text);
        else
            add_text(m_text.c_str(), -1);
        return;
    }
    for (xmlNodePtr child = node->children; child; child = child->next)
        walk(child);
}

void HTMLParser::add_preformatted(const std::wstring& text)
{
    if (!m_current)
        return;
    std::wstring word;
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
            if (!word.empty())
                add_word(word, false);
            column = 0;
            const std::shared_ptr<rf::ContainerCell> line = next_block();
            line->set_line_height(m_line_height);
            line->set_alignment(m_alignment);
            line->set_height(unit(1.0, unit_font_height));
            continue;
        }
        const bool space = c == L' ' || c == L'\t';
        // A word is its letters and the white space after them, kept as written.
        if (!space && !word.empty() && (word.back() == L' '))
            add_word(word, false);
        if (c == L'\t') {
            do {
                word += L' ';
                ++column;
            } while (column % 8 != 0);
            continue;
        }
        word += c;
        ++column;
    }
    if (!word.empty())
        add_word(word, false);
}

void HTMLParser::place_font_marker()
{
    last_font = make_cell<rf::FontCell>(get_font(), m_extra);
    rf::add_child(m_current, last_font);
}

void HTMLParser::restore_font_marker(const std::shared_ptr<rf::FontCell>& saved)
{
    if (saved)
        last_font = make_cell<rf::FontCell>(referent(saved));
    else
        last_font = make_cell<rf::FontCell>(get_font(), m_extra);
    rf::add_child(m_current, last_font);
}

}
