#pragma once

#include "src/zel/font.h"

#include <cstdint>
#include <string>

namespace zel::rf {

/// Alignment of the lines of a block; 0 takes the one in force around it.
enum alignment_kind : std::int32_t {
    align_inherit = 0,
    align_left = 1,
    align_right = 2,
    align_centre = 3,
    align_justify = 4,
};

/// Margins, line height and alignment of a block.
struct paragraph_format {
    unit left_margin;
    unit right_margin;
    /// Kept with the margins; no layout reads it.
    unit indent;
    unit top_margin;
    unit bottom_margin;
    /// Percent or factor of a word's height, or an absolute height; kind 0 means not set.
    unit line_height { 1.0, unit_factor };
    std::int32_t alignment = align_left;
};

/// Vertical placement of the text after a font marker.
enum vertical_mode : std::int32_t {
    vertical_normal = 0,
    vertical_superscript = 1,
    vertical_subscript = 2,
};

/// What a font marker carries besides its font. Layout reads the vertical mode only.
struct font_extra {
    std::int32_t vertical = vertical_normal;
    unit shift { 0.0, unit_points };
    unit spacing { 0.0, unit_pixels };
    std::wstring family;
    std::wstring variant;
    std::wstring decoration;
};

}
