#pragma once

#include "src/zel/font.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zel::rf {

class Cell;

/// What every copy of one document layout's context shares: the serial of the
/// layout and the font that font markers selected last (the device's current
/// font), so that a nested table can tell whether it meets the same state again.
struct layout_run {
    unsigned long serial = 0;
    bool font_known = false;
    logical_font font;
};

/// What one document layout carries through every layout call.
struct layout_context {
    int lines = 0;
    /// The largest width of the cells of a recorded line.
    int widest_line = 0;
    /// One reference cell per recorded line, in recording order; not owning.
    std::vector<Cell*> line_refs;
    unit line_height { 1.0, unit_factor };
    std::int32_t alignment = 1;
    /// Set by font markers; positive values move words down. No container restores it.
    unit baseline_shift { 0, unit_pixels };
    std::int32_t reserved[2] {};
    /// Empty outside a document layout.
    std::shared_ptr<layout_run> run;
};

/// Passed unchanged through every draw call of one render.
struct draw_context { };

}
