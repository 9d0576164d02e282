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
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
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

/// The value of the encoding of the XML declaration the bytes begin with; empty
/// when they begin with none, it names none, or it has not ended within the bytes.
std::string declared_encoding(std::string_view bytes)
{
    constexpr std::string_view opening = "<?xml";
    if (!bytes.starts_with(opening))
        return {};
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t at = opening.size();
    const auto skip_spaces = [&] {
        const std::size_t from = at;
        while (at < bytes.size() && is_space(bytes[at]))
            ++at;
        return at > from;
    };
    // "<?xml-stylesheet" and the like are other instructions.
    if (!skip_spaces())
        return {};
    while (at < bytes.size()) {
        if (bytes.substr(at).starts_with("?>"))
            return {};
        const std::size_t name_begin = at;
        while (at < bytes.size() && bytes[at] >= 'a' && bytes[at] <= 'z')
            ++at;
        const std::string_view name = bytes.substr(name_begin, at - name_begin);
        skip_spaces();
        if (name.empty() || at >= bytes.size() || bytes[at] != '=')
            return {};
        ++at;
        skip_spaces();
        if (at >= bytes.size() || (bytes[at] != '"' && bytes[at] != '\''))
            return {};
        const std::size_t value_end = bytes.find(bytes[at], at + 1);
        if (value_end == std::string_view::npos)
            return {};
        const std::string_view value = bytes.substr(at + 1, value_end - at - 1);
        at = value_end + 1;
        if (name == "encoding")
            return bytes.find("?>", at) == std::string_view::npos ? std::string() : std::string(value);
        if (!skip_spaces() && !bytes.substr(at).starts_with("?>"))
            return {};
    }
    return {};
}

/// Whether the name is written as an encoding's name can be: a letter, then
/// letters, digits, '.', '_' and '-'.
bool is_encoding_name(std::string_view name)
{
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.empty() || name.size() > max_encoding_name || !letter(name[0]))
        return false;
    return std::all_of(name.begin(), name.end(),
        [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; });
}

/// Whether libxml2, converting with the handler, reads the ASCII bytes as the
/// same characters: a page whose declaration reads as ASCII is in an encoding
/// that keeps ASCII, never in UTF-16 or the like, whatever it declares.
bool keeps_ascii(xmlCharEncodingHandlerPtr handler, std::string_view ascii)
{
    const std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> in(xmlBufferCreate(), xmlBufferFree);
    const std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> out(xmlBufferCreate(), xmlBufferFree);
    if (!in || !out
        || xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(ascii.data()), static_cast<int>(ascii.size())) != 0)
        return false;
    if (xmlCharEncInFunc(handler, out.get(), in.get()) < 0)
        return false;
    const std::string_view read(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
        static_cast<std::size_t>(xmlBufferLength(out.get())));
    return read == ascii;
}

/// The encoding the XML declaration at the start of the bytes names, when
/// libxml2 can read the page in it; empty otherwise (a refusal is traced).
std::string usable_declared_encoding(std::string_view bytes)
{
    const std::string declared = declared_encoding(bytes);
    if (declared.empty())
        return {};
    bool usable = false;
    if (is_encoding_name(declared)) {
        if (xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(declared.c_str())) {
            usable = keeps_ascii(handler, bytes.substr(0, bytes.find("?>") + 2));
            xmlCharEncCloseFunc(handler);
        }
    }
    if (usable)
        return declared;
    if (kav::trace_enabled()) {
        kav::tracef("HTML reader: the page declares the encoding \"%.*s\", in which it cannot be read; read as "
                    "UTF-8\n",
            static_cast<int>(std::min<std::size_t>(declared.size(), max_encoding_name)), declared.c_str());
    }
    return {};
}

struct parser_context_free {
    void operator()(htmlParserCtxtPtr context) const { htmlFreeParserCtxt(context); }
};

/// libxml2's tree of what the reader reads; null when libxml2 returns none.
/// With events, libxml2 reports the elements and texts to them, with the
/// context's _private set to reader, and the tree holds none of them.
std::shared_ptr<xmlDoc> read_tree(source_reader& reader, const char* encoding, const htmlSAXHandler* events = nullptr,
    void* receiver = nullptr)
{
    // A context made for pushing keeps its progressive mode through the reset
    // that htmlCtxtReadIO does and then never asks the callbacks for input.
    const std::unique_ptr<htmlParserCtxt, parser_context_free> context(htmlNewParserCtxt());
    if (!context || !context->sax)
        KAV_THROW(std::logic_error("don't create HTML parser (libxml2)"));
    if (events) {
        *context->sax = *events;
        context->_private = receiver;
    }
    return std::shared_ptr<xmlDoc>(
        htmlCtxtReadIO(context.get(), read_source, close_source, &reader, "", encoding, 0), xmlFreeDoc);
}

}

/// libxml2's callbacks of the reading, which hand each event to the reader the
/// context carries. Nothing escapes into libxml2: what a handling throws stops
/// the parse and is rethrown once libxml2 returns.
struct sax_events {
    static HTMLParser& reader(void* context)
    {
        return *static_cast<HTMLParser*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }

    template <class Step>
    static void guarded(void* context, Step step)
    {
        HTMLParser& parser = reader(context);
        try {
            step(parser);
        } catch (...) {
            parser.m_error = std::current_exception();
            xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        }
    }

    static void start_element(void* context, const xmlChar* name, const xmlChar** attributes)
    {
        guarded(context, [&](HTMLParser& parser) {
            auto* parsing = static_cast<xmlParserCtxtPtr>(context);
            // libxml2 stops where its tree would grow deeper than its bound (the
            // nesting that its own recursion takes), and so does the reading.
            if (parser.m_open.size() + static_cast<std::size_t>(parser.m_unread_depth) > xmlParserMaxDepth) {
                if (kav::trace_enabled()) {
                    char text[kav::trace_buffer_size];
                    std::snprintf(text, sizeof text, "libxml2: HTML line %d: elements nested deeper than %u",
                        xmlSAX2GetLineNumber(parsing), xmlParserMaxDepth);
                    kav::trace(text);
                }
                xmlStopParser(parsing);
                return;
            }
            if (parser.m_open.empty() && parser.m_unread_depth == 0 && !parser.m_root_seen) {
                // A tree puts an element that follows its root element into the
                // root when the root is the first node of the document, and
                // beside it, unread, when something else (a document type, a
                // comment) came first.
                parser.m_root_seen = true;
                parser.m_root_takes_more =
                    !parser.m_node_before_root && parsing->myDoc && !parsing->myDoc->children;
            }
            parser.start_element(name, attributes);
        });
    }

    static void end_element(void* context, const xmlChar*)
    {
        guarded(context, [](HTMLParser& parser) { parser.end_element(); });
    }

    static void characters(void* context, const xmlChar* text, int length)
    {
        guarded(context, [&](HTMLParser& parser) {
            // Text outside any element or in content left unread is not part of the document.
            if (parser.m_open.empty() || parser.m_unread_depth > 0 || length <= 0)
                return;
            parser.m_pending.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        });
    }

    /// A comment or a block of raw text: neither is content, but each ends the
    /// text before it, as a node of its own in a tree does. A comment before the
    /// root is a node of the document; raw text outside an element is no node.
    static void other_node(void* context, bool comment)
    {
        guarded(context, [&](HTMLParser& parser) {
            parser.flush_text();
            if (comment && parser.m_open.empty() && parser.m_unread_depth == 0 && !parser.m_root_seen)
                parser.m_node_before_root = true;
        });
    }

    /// An instruction: read as an element of its name without attributes or
    /// content, as its node in a tree is read. One named "text" stands for its data.
    static void instruction(void* context, const xmlChar* target, const xmlChar* data)
    {
        guarded(context, [&](HTMLParser& parser) {
            parser.flush_text();
            if (parser.m_open.empty() && parser.m_unread_depth == 0) {
                if (!parser.m_root_seen)
                    parser.m_node_before_root = true;
                return;
            }
            if (parser.m_unread_depth > 0)
                return;
            if (get_tag_code(reinterpret_cast<const char*>(target)) == tag_text) {
                if (data)
                    parser.m_pending = reinterpret_cast<const char*>(data);
                parser.flush_text();
                return;
            }
            parser.start_element(target, nullptr);
            parser.end_element();
        });
    }

    static htmlSAXHandler make()
    {
        htmlSAXHandler events {};
        // libxml2's own handlers make the document itself and keep white space
        // between elements out of the content, as they do when they build a tree.
        xmlSAX2InitHtmlDefaultSAXHandler(&events);
        events.startElement = start_element;
        events.endElement = end_element;
        events.characters = characters;
        events.comment = [](void* context, const xmlChar*) { other_node(context, true); };
        events.cdataBlock = [](void* context, const xmlChar*, int) { other_node(context, false); };
        events.processingInstruction = instruction;
        return events;
    }
};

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
    const std::string decided = decide_encoding();
    const char* encoding = decided.empty() ? nullptr : decided.c_str();
    const std::int64_t position = m_source->rtell();
    const std::uint64_t size = m_source->size();
    const std::uint64_t left = position >= 0 && static_cast<std::uint64_t>(position) < size
        ? size - static_cast<std::uint64_t>(position)
        : 0;
    if (left > max_document_size)
        KAV_THROW(std::logic_error("HTML document too large"));

    m_document = HTMLDocument::create(std::string(), encoding ? encoding : "");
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

    // The bytes read are kept for the document, which reads them again for a
    // copy. The cells are made as libxml2 reads, without a tree of its own.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(left));
    source_reader reader;
    reader.stream = m_source.get();
    reader.kept = &bytes;
    reader.left = max_document_size;
    static const htmlSAXHandler events = sax_events::make();
    const std::shared_ptr<xmlDoc> dom = read_tree(reader, encoding, &events, this);
    if (m_error) {
        // The document stays as far as it was built; the elements still open
        // go without running the rest of their handling.
        m_read = true;
        m_open.clear();
        std::rethrow_exception(std::exchange(m_error, nullptr));
    }
    if (!dom.get() || reader.too_long) {
        m_open.clear();
        m_document.reset();
        m_current.reset();
        if (!dom.get())
            KAV_THROW(std::logic_error("Error parser HTML"));
        KAV_THROW(std::logic_error("HTML document too large"));
    }
    m_read = true;
    // Elements that libxml2 left open when it stopped end with the document.
    flush_text();
    while (!m_open.empty())
        end_element();
    close_opened(first);
    std::static_pointer_cast<HTMLDocument>(m_document)->keep_source(std::move(bytes));
    return true;
}

std::string HTMLParser::decide_encoding()
{
    unsigned char head[max_declaration_size] {};
    const auto n = static_cast<std::int64_t>(m_source->read(head, sizeof head));
    m_source->rseek(-n, kav::seek_current);
    const int detect_size = static_cast<int>(std::min<std::int64_t>(n, 6));
    const xmlCharEncoding detected = xmlDetectCharEncoding(head, detect_size);
    const bool utf8_mark = n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
    // libxml2 takes a page that begins "<?xm" for UTF-8; the declaration names what it is.
    if (detected == XML_CHAR_ENCODING_UTF8 && !utf8_mark) {
        const std::string_view bytes(reinterpret_cast<const char*>(head), static_cast<std::size_t>(n));
        const std::string declared = usable_declared_encoding(bytes);
        if (!declared.empty())
            return declared;
    }
    // libxml2 names both byte orders "UTF-16", which it reads as little-endian.
    const char* name = nullptr;
    if (detected == XML_CHAR_ENCODING_UTF16LE)
        name = "UTF-16LE";
    else if (detected == XML_CHAR_ENCODING_UTF16BE)
        name = "UTF-16BE";
    else
        name = xmlGetCharEncodingName(detected);
    if (name) {
        if (utf8_mark) {
            m_source->rseek(3, kav::seek_current);
        } else if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
            name = "UTF-16LE";
            m_source->rseek(2, kav::seek_current);
        } else if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
            name = "UTF-16BE";
            m_source->rseek(2, kav::seek_current);
        }
        return name;
    }
    if (n < 4)
        return {};
    if (head[0] == 0x3C && head[1] == 0x00 && head[2] == 0x21 && head[3] == 0x00)
        return "UTF-16LE";
    if (head[0] == 0x00 && head[1] == 0x3C && head[2] == 0x00 && head[3] == 0x21)
        return "UTF-16BE";
    return {};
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

void HTMLParser::start_element(const xmlChar* name, const xmlChar** attributes)
{
    flush_text();
    // Past the root's end, an element is read only where a tree puts it into the root.
    if (m_unread_depth > 0 || (m_open.empty() && m_root_ended && !m_root_takes_more)) {
        ++m_unread_depth;
        return;
    }
    const nsHTMLTag tag = get_tag_code(reinterpret_cast<const char*>(name));
    const element node { name, attributes };
    open_element opened;
    switch (tag) {
    case tag_form:
    case tag_meta:
    case tag_script:
    case tag_title:
    case tag_style:
    case tag_caption:
    case tag_img:
    // An element named "text" stands for its own text, which an element does not have.
    case tag_text:
        m_unread_depth = 1;
        return;
    case tag_pre:
        opened.preformatted = true;
        ++m_preformatted;
        break;
    case tag_head:
        opened.handling = on_head(node);
        break;
    case tag_body:
        opened.handling = on_body(node);
        break;
    case tag_font:
        opened.handling = on_font(node);
        break;
    case tag_b:
    case tag_i:
        opened.handling = on_b_i(node);
        break;
    case tag_sub:
    case tag_sup:
        opened.handling = on_sub_sup(node);
        break;
    case tag_h1:
    case tag_h2:
    case tag_h3:
    case tag_h4:
    case tag_h5:
    case tag_h6:
        opened.handling = on_heading(node);
        break;
    case tag_p:
        opened.handling = on_p(node);
        break;
    case tag_div:
        opened.handling = on_div(node);
        break;
    case tag_br:
        opened.handling = on_br(node);
        break;
    case tag_a:
        opened.handling = on_a(node);
        break;
    case tag_table:
        opened.handling = on_table(node);
        break;
    case tag_tbody:
    case tag_thead:
    case tag_tfoot:
        opened.handling = on_table_section(node);
        break;
    case tag_tr:
        opened.handling = on_tr(node);
        break;
    case tag_td:
    case tag_th:
        opened.handling = on_td(node);
        break;
    case tag_ul:
        opened.handling = on_ul(node);
        break;
    case tag_ol:
        opened.handling = on_ol(node);
        break;
    case tag_li:
        opened.handling = on_li(node);
        break;
    case tag_dl:
        opened.handling = on_dl(node);
        break;
    default:
        // Without a handling of its own, an element's content is read as if it were not there.
        break;
    }
    opened.handling.rethrow();
    // A handling that is over already reads none of the content, as a br's.
    if (opened.handling.ended()) {
        m_unread_depth = 1;
        return;
    }
    m_open.push_back(std::move(opened));
}

void HTMLParser::end_element()
{
    flush_text();
    if (m_unread_depth > 0) {
        if (--m_unread_depth == 0 && m_open.empty())
            m_root_ended = true;
        return;
    }
    if (m_open.empty())
        return;
    open_element closed = std::move(m_open.back());
    m_open.pop_back();
    if (m_open.empty())
        m_root_ended = true;
    if (closed.preformatted)
        --m_preformatted;
    closed.handling.finish();
}

void HTMLParser::flush_text()
{
    if (m_pending.empty())
        return;
    // One buffer serves every text; the cells copy what they keep.
    m_text.clear();
    append_utf8(m_text, m_pending.c_str());
    m_pending.clear();
    if (m_preformatted > 0)
        add_preformatted(m_text);
    else
        add_text(m_text.c_str(), -1);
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
