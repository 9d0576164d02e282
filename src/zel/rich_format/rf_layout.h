#pragma once

#include "src/zel/font.h"

#include <cstdint>
#include <vector>

namespace zel::rf {

class Cell;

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
};

/// Passed unchanged through every draw call of one render.
struct draw_context { };

}
