#pragma once

#include "src/rtl/self_allocate.h"
#include "src/zel/font.h"
#include "src/zel/rich_format/rf_arena.h"
#include "src/zel/rich_format/rf_format.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kav {
class Stream;
}

namespace zel::rf {

class ColourCell;
class ContainerCell;
class DocumentCell;
class FontCell;
class LinkInfo;
class Style;
class WordCell;

/// The base of the readers that turn a source into a document: the source, the
/// document being built, the container that content goes into, and the text
/// state (font, colours, alignment, link) that elements change as they are
/// entered and left. A reader is used once: set_source, set_style, run, get_document.
class KAV_EXPORT Parser : public kav::self_allocate {
public:
    Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser() override;

    /// Reads the source into a document; false when reading threw (the
    /// document stays as far as it was built). Nothing escapes.
    virtual bool run(int reserved = 0);
    virtual bool parse() = 0;
    virtual std::shared_ptr<DocumentCell> get_document();
    /// Cuts text into words; a negative length reads up to the terminating zero.
    virtual void add_text(const wchar_t* text, long length);
    /// The reference combined with the source's name; the reference itself without a source.
    virtual std::wstring resolve_url(const wchar_t* reference);

    void set_source(std::shared_ptr<kav::Stream> source);
    /// Keeps a copy, so later changes of the caller's style do not reach the reader.
    void set_style(const std::shared_ptr<Style>& style);
    std::shared_ptr<ContainerCell> current() const { return m_current; }
    /// Appends container to the current one (when there is one) and makes it current.
    std::shared_ptr<ContainerCell> open_container(std::shared_ptr<ContainerCell> container);
    /// A new default container, opened as by open_container.
    std::shared_ptr<ContainerCell> open_paragraph();
    /// The current container's parent becomes current.
    void close_container();

    /// The reader's font; only weight and style are marked set.
    logical_font get_font() const;
    void set_font(const logical_font& font);
    void set_text_colour(const std::wstring& colour) { m_text_colour = colour; }
    void set_background_colour(const std::wstring& colour) { m_background_colour = colour; }

    void set_face(const std::wstring& face) { m_face = face; }
    void set_size(const unit& size) { m_size = size; }
    void set_weight(const unit& weight) { m_weight = weight; }
    void set_italic(bool italic) { m_italic = italic; }
    void set_underline(bool underline) { m_underline = underline; }
    struct font_extra& font_extra() { return m_extra; }
    void set_script(long vertical) { m_extra.vertical = static_cast<std::int32_t>(vertical); }
    std::wstring text_colour() const { return m_text_colour; }
    std::wstring background_colour() const { return m_background_colour; }
    long alignment() const { return m_alignment; }
    void set_alignment(long alignment) { m_alignment = alignment; }
    unit line_height() const { return m_line_height; }
    void set_line_height(const unit& height) { m_line_height = height; }
    std::shared_ptr<Style> style() const { return m_style; }

    std::shared_ptr<FontCell> last_font;
    std::shared_ptr<ColourCell> last_colour;
    std::shared_ptr<LinkInfo> current_link;

protected:
    std::shared_ptr<kav::Stream> m_source;
    bool m_italic = false;
    bool m_underline = false;
    unit m_size { 12, unit_points };
    unit m_weight = logical_font::fw_normal;
    unit m_line_height { 1.0, unit_factor };
    std::wstring m_face = L"Tahoma";
    struct font_extra m_extra;
    std::wstring m_text_colour = L"#000000";
    std::wstring m_background_colour = L"#FFFFFF";
    /// Leading white space of the next text is dropped while this is set.
    bool m_line_start = false;
    long m_alignment = 0;
    std::shared_ptr<ContainerCell> m_current;
    std::shared_ptr<DocumentCell> m_document;
    std::shared_ptr<Style> m_style;
    cell_arena* const m_arena = cell_arena::create();
    /// The word made last; always one that a container holds.
    WordCell* m_previous_word = nullptr;

    /// A new cell of the document being built; the reader's cells share their memory.
    template <class T, class... Args>
    std::shared_ptr<T> make_cell(Args&&... args)
    {
        return std::allocate_shared<T>(arena_allocator<T>(m_arena), std::forward<Args>(args)...);
    }

    /// Makes word (then emptied) a cell of the current container.
    void add_word(std::wstring& word, bool line_start_after);
    /// Makes a cell of the text for the current container.
    void add_word(std::wstring_view text, bool line_start_after);
};

}
