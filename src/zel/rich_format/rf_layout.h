#pragma once

#include "src/zel/font.h"

namespace zel {
class RenderDevice;
}

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zel::rf {

class Cell;
class FontCell;

/// Fonts a device made during one layout or one render, by their description.
class KAV_EXPORT font_cache {
public:
    /// The font made earlier for an equal description, else a new one from the device (may be empty).
    std::shared_ptr<Font> get(RenderDevice& device, const logical_font& description);
    void clear() { m_fonts.clear(); }

private:
    std::vector<std::pair<logical_font, std::shared_ptr<Font>>> m_fonts;
};

/// Where a size was worked out: the document layout (the serial of its run, 0
/// outside any) and the font current on the device. These are the rules for
/// everything layout remembers to use again:
/// - a remembered size of a container or a table stands for a later call exactly
///   when both are the same and name a run (holds_for). Within one run the fonts
///   that font markers select live as long as the run, so the same address is the
///   same font; a new run (every document layout) makes all of it stale;
/// - a word's measured size depends on its text and its font alone: it stands in
///   any later run whose current font has the same serial (measure_holds_for).
///   Outside a run nothing is remembered.
struct layout_key {
    unsigned long run = 0;
    const Font* font = nullptr;
    /// The font's serial, taken while it is current: no later font gets it.
    std::uint64_t font_serial = 0;

    static layout_key of(unsigned long run, const Font* font) { return { run, font, font ? font->serial() : 0 }; }
    bool holds_for(const layout_key& now) const { return run != 0 && run == now.run && font == now.font; }
    bool measure_holds_for(const layout_key& now) const
    {
        return run != 0 && now.run != 0 && font_serial != 0 && font_serial == now.font_serial;
    }
};

/// What every copy of one document layout's context shares: the serial of the
/// layout and the font that font markers selected last (the device's current
/// font), so that a nested table can tell whether it meets the same state again.
struct layout_run {
    unsigned long serial = 0;
    bool font_known = false;
    logical_font font;
    /// Where font markers get their fonts: the document's, which it keeps until its layout is reset.
    font_cache* fonts = nullptr;
    /// Room for the widths a container sums while it breaks its lines, kept for the next container.
    std::vector<long> unbroken;
    /// Room for the widths narrowest_width works out: a stretch for each container
    /// of the nesting it walks, the inner ones after the outer, given back on the way out.
    std::vector<long> narrowest;
};

/// What one document layout carries through every layout call.
struct layout_context {
    int lines = 0;
    /// The largest width of the cells of a recorded line.
    int widest_line = 0;
    /// One reference cell per recorded line, in recording order; not owning.
    /// A working copy that a table makes holds only the lines from ref_base on.
    std::vector<Cell*> line_refs;
    std::size_t ref_base = 0;
    unit line_height { 1.0, unit_factor };
    std::int32_t alignment = 1;
    /// Set by font markers; positive values move words down. No container restores it.
    unit baseline_shift { 0, unit_pixels };
    std::int32_t reserved[2] {};
    /// Empty outside a document layout.
    std::shared_ptr<layout_run> run;
    /// Set while a table measures its cells: only the sizes that the layout
    /// leaves count, its lines and positions are laid out again before they are used.
    bool measuring = false;
};

/// Passed through every draw call of one render. Font markers leave their
/// font here and the next word drawn selects it, so that the markers of the
/// parts outside the visible band cost no font each.
struct draw_context {
    /// The marker whose font the next word drawn selects; null when none is pending.
    /// The marker is a cell of the document drawn, which outlives the drawing.
    const FontCell* pending_font = nullptr;
    /// Where the fonts of the markers come from; the document keeps its own until its layout is reset.
    font_cache* fonts = nullptr;
};

}
