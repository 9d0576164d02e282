#pragma once

#include "src/zel/rich_format/rf_cell.h"
#include "src/zel/rich_format/rf_layout.h"

#include <map>
#include <memory>
#include <string>

namespace zel::rf {

class Style;

/// The root of a rich-text document. Its first two children are the default
/// font and colour markers, which closing markers at the outermost level refer to.
class KAV_EXPORT DocumentCell : public ContainerCell {
public:
    /// A new document with its own copy of the process-wide default style.
    static std::shared_ptr<DocumentCell> create();
    ~DocumentCell() override;

    using ContainerCell::layout;
    /// Lays the document out for that width; nothing when it was laid out for it
    /// and not reset since. The device's current font is kept.
    void layout(long width, RenderDevice& device);
    /// Draws the document with its top left corner at (x, y) plus its own
    /// position; only what lies between top and bottom (device rows) is drawn.
    void render(RenderDevice& device, long x, long y, long top, long bottom);

    std::wstring get_text() override;
    /// Also forgets the fonts that layout and drawing made.
    void reset_layout() override;
    bool copy_to_clipboard(Clipboard& clipboard) override;
    virtual std::shared_ptr<FontCell> get_default_font() { return m_default_font; }
    virtual std::shared_ptr<ColourCell> get_default_colour() { return m_default_colour; }

    /// Empty when no style has that name.
    std::shared_ptr<Style> get_style(const std::wstring& name) const;
    /// Under "default" the style's font (and its text colour when set) go into the default markers.
    void set_style(const std::wstring& name, std::shared_ptr<Style> style);

    /// The reference cell of line i, clamped to the lines; the document itself without lines.
    Cell* get_line(int i);
    /// The last line that starts at or above the cell; -1 for no cell or no lines.
    int line_of(Cell* cell);
    /// The first line that starts below y; the last line when none does.
    int line_at(long y);
    /// The line to show at the top when the view, view_height high, shows the document's end.
    int scroll_limit(long view_height);
    int line_count() const { return static_cast<int>(m_context.line_refs.size()); }

    /// Stored only; a null text clears it.
    void set_slice_tail(const wchar_t* tail) { m_tail = tail ? tail : L""; }
    const std::wstring& slice_tail() const { return m_tail; }
    void use_slice_tail(bool) { }

    layout_context& context() { return m_context; }

protected:
    DocumentCell();
    /// Puts the default markers in place; every way of making a document calls it once.
    static void init(const std::shared_ptr<DocumentCell>& document);

    /// The absolute top of line i's reference cell.
    long line_top(int i) const;

    std::map<std::wstring, std::shared_ptr<Style>> m_styles;
    layout_context m_context;
    std::shared_ptr<FontCell> m_default_font;
    std::shared_ptr<ColourCell> m_default_colour;
    std::wstring m_tail;
    bool m_reserved = false;
    font_cache m_fonts;
};

}
