#include "src/zel/rich_format/rf_parser.h"

#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"
#include "src/rtl/url.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_style.h"

#include <cwchar>
#include <cwctype>

namespace zel::rf {

namespace {

constexpr wchar_t no_break_space = 0x00A0;

bool is_space(wchar_t c)
{
    // Printable ASCII is never white space and a blank always is; only the
    // rest needs the locale.
    if (c > L' ' && c < 0x7F)
        return false;
    if (c == L' ')
        return true;
    return c != no_break_space && std::iswspace(static_cast<wint_t>(c));
}

}

Parser::Parser() = default;

Parser::~Parser()
{
    // The cells made so far keep the arena until they are gone.
    m_arena->close();
}

bool Parser::run(int)
{
    return kav::guarded(false, [&] { return parse(); });
}

std::shared_ptr<DocumentCell> Parser::get_document()
{
    return m_document;
}

void Parser::set_source(std::shared_ptr<kav::Stream> source)
{
    m_source = std::move(source);
}

void Parser::set_style(const std::shared_ptr<Style>& style)
{
    m_style = style ? std::make_shared<Style>(*style) : nullptr;
}

std::shared_ptr<ContainerCell> Parser::open_container(std::shared_ptr<ContainerCell> container)
{
    // The lists of children go with the cells, into the reader's memory.
    if (container)
        container->keep_children_in(m_arena);
    if (m_current)
        add_child(m_current, container);
    m_current = std::move(container);
    m_line_start = true;
    return m_current;
}

std::shared_ptr<ContainerCell> Parser::open_paragraph()
{
    return open_container(make_cell<ContainerCell>());
}

void Parser::close_container()
{
    if (m_current)
        m_current = m_current->get_parent();
}

void Parser::add_word(std::wstring& word, bool line_start_after)
{
    // The word's buffer serves the next word; the cell keeps its text in the arena.
    add_word(std::wstring_view(word), line_start_after);
    word.clear();
}

void Parser::add_word(std::wstring_view text, bool line_start_after)
{
    auto cell = make_cell<WordCell>(text, *m_arena);
    WordCell* made = cell.get();
    if (current_link)
        made->set_link(current_link);
    if (m_current) {
        add_child(m_current, std::move(cell));
        made->join_check(m_previous_word);
        m_previous_word = made;
    }
    m_line_start = line_start_after;
}

void Parser::add_text(const wchar_t* text, long length)
{
    if (!text || text[0] == 0)
        return;
    // Words need a container to hold them; text outside one is dropped.
    if (!m_current)
        return;
    if (length < 0)
        length = static_cast<long>(std::wcslen(text));
    const wchar_t* p = text;
    const wchar_t* end = text + length;
    if (m_line_start) {
        while (p < end && is_space(*p))
            ++p;
    }
    // Each word is made at its final size: its letters and, when white space
    // follows, one space.
    std::wstring word;
    while (p < end) {
        const wchar_t* start = p;
        while (p < end && !is_space(*p))
            ++p;
        const auto letters = static_cast<std::size_t>(p - start);
        if (p == end) {
            add_word(std::wstring_view(start, letters), false);
            return;
        }
        // Followed by one blank, the word is the text as it stands.
        if (*p == L' ' && (p + 1 == end || !is_space(p[1]))) {
            ++p;
            add_word(std::wstring_view(start, letters + 1), true);
            continue;
        }
        word.reserve(letters + 1);
        word.assign(start, letters);
        word += L' ';
        while (p < end && is_space(*p))
            ++p;
        add_word(word, true);
    }
}

std::wstring Parser::resolve_url(const wchar_t* reference)
{
    if (!m_source)
        return reference ? reference : L"";
    return kav::url::combine(m_source->name().c_str(), reference ? reference : L"");
}

logical_font Parser::get_font() const
{
    logical_font font;
    font.size = m_size;
    font.face = m_face;
    font.weight = m_weight;
    font.style = (m_italic ? long(logical_font::italic) : 0L) | (m_underline ? long(logical_font::underline) : 0L);
    return font;
}

void Parser::set_font(const logical_font& font)
{
    m_face = font.face;
    m_size = font.size;
    m_weight = font.weight;
    m_italic = (font.style & logical_font::italic) != 0;
    m_underline = (font.style & logical_font::underline) != 0;
}

}
