#pragma once

#include "src/zel/font.h"

#include <cstdint>
#include <vector>

namespace kav {
struct Rect;
}

namespace zel {

class Color;
class RenderDevice;

/// How calc_text sets a paragraph: margins and the first line's indent, space
/// before and after it, line spacing and alignment.
struct txt_paragraph {
    unit left_margin;
    unit right_margin;
    /// The left margin of a paragraph's first line.
    unit indent;
    unit space_before;
    unit space_after;
    /// A factor (unit_factor) or a percentage (unit_percent) of the tallest
    /// character of a line, or any other kind read as pixels.
    unit line_spacing { 1.0, unit_factor };
    /// 1 left, 2 right, 3 centred, 4 justified; anything else is left.
    std::int32_t alignment = 1;
};

/// Where one character goes, relative to its line. Line ends have zero size.
struct txt_char {
    long x = 0;
    long y = 0;
    long width = 0;
    long height = 0;
    long reserved = 0;
    bool visible = false;
};

struct txt_line {
    long x = 0;
    long y = 0;
    long width = 0;
    long height = 0;
    long reserved = 0;
    /// One record per character of the line, line ends included.
    std::vector<txt_char> chars;
};

/// The result of calc_text: the lines with a record for every character of the text.
struct txt_format {
    long reserved0 = 0;
    long reserved1 = 0;
    /// The sum of the heights of the lines.
    long height = 0;
    long reserved3 = 0;
    long user = 0;
    std::vector<txt_line> lines;
    /// The text that was laid out; draw_text uses it when given none.
    const wchar_t* text = nullptr;
};

/// Breaks length characters of text (up to its NUL for a negative length; the
/// format's text for a null one) into lines of the width with the device's
/// current font. CR LF, LF and NUL end a paragraph, CR alone a line. Without a
/// current font, text or length the format is only emptied. Returns 0.
KAV_EXPORT long calc_text(RenderDevice& device, long width, txt_format& format, const txt_paragraph* paragraph,
    const wchar_t* text, long length);

/// Draws text laid out by calc_text at (x, y), one character at a time in the
/// colour with the current font. With a clip (and flags 0 or 1) drawing stops
/// at the first line reaching below it, and characters outside it are left out.
KAV_EXPORT void draw_text(RenderDevice& device, long x, long y, const txt_format& format, const Color& colour,
    kav::Rect* clip, const wchar_t* text, long length, long flags);

}
