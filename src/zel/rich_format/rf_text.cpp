/*
 * Breaks text into placed characters and draws it from those places. calc_text measures one
 * character at a time and gathers a line in a line_builder until the text overflows or a line end
 * comes, then trims, aligns and stores the line and starts the next. Characters are placed
 * relative to their line and lines relative to the format, so draw_text only adds its origin.
 * Draw_text finds each character by counting records, so it needs the text that calc_text was
 * given. Both use the font that is current in the device when they are called.
 */
#include "src/zel/rich_format/rf_text.h"

#include "src/rtl/rect.h"
#include "src/zel/render_device.h"

#include <algorithm>
#include <cwchar>

namespace zel {

namespace {

bool is_line_end(wchar_t c)
{
    return c == 0 || c == L'\n' || c == L'\r';
}

bool is_space(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n';
}

/// Whether a line may break after the character at p.
bool breaks_after(const wchar_t* text, long length, long p)
{
    if (p + 1 >= length)
        return false;
    const wchar_t c = text[p];
    const wchar_t next = text[p + 1];
    switch (c) {
    case L'\t':
    case L'\n':
    case L'\r':
    case L' ':
    case L'!':
    case L')':
    case L'-':
    case L':':
    case L'?':
    case L']':
    case L'}':
    case 0x00BB:
    case 0x2019:
    case 0x201A:
    case 0x201D:
        // A full stop stays with the character before it, so "x)." does not break after the
        // bracket.
        return next != L'.';
    case L',':
    case L'.':
        // Breaking only before a space keeps "3.14" and "1,000" whole.
        return next == L' ';
    default:
        return false;
    }
}

bool is_white_break(const wchar_t* text, long length, long p)
{
    const wchar_t c = text[p];
    // Because the break test applies too, a space before a full stop or at the end of the text is
    // not white here, and calc_text moves it on like any other character that overflows.
    return (is_space(c) || c == L'\r') && breaks_after(text, length, p);
}

long spaced(const unit& spacing, long tallest)
{
    // The casts cut towards zero: a factor of 1.5, or 150 percent, of 15 pixels is 22.
    if (spacing.kind == unit_factor)
        return static_cast<long>(static_cast<double>(tallest) * spacing.value);
    if (spacing.kind == unit_percent)
        return static_cast<long>(spacing.value / 100 * static_cast<double>(tallest));
    return static_cast<long>(spacing.value);
}

/// One line being laid out: its records and, beside them, what the records
/// themselves do not keep.
struct line_builder {
    std::vector<txt_char> chars;
    // The four vectors run in parallel, one entry in each per character, so add and keep have to
    // change them together.
    std::vector<long> descents;
    std::vector<bool> spaces;
    std::vector<bool> counted;

    void add(const txt_char& record, long descent, bool space, bool in_width)
    {
        chars.push_back(record);
        descents.push_back(descent);
        spaces.push_back(space);
        counted.push_back(in_width);
    }
    void keep(std::size_t count)
    {
        chars.resize(count);
        descents.resize(count);
        spaces.resize(count);
        counted.resize(count);
    }
};

}

long calc_text(RenderDevice& device, long width, txt_format& format, const txt_paragraph* paragraph,
    const wchar_t* text, long length)
{
    if (!text)
        text = format.text;
    // The results are cleared before the early return, so a call without a font leaves no earlier
    // lines for draw_text. The user field is not touched.
    format.reserved0 = format.reserved1 = format.height = format.reserved3 = 0;
    format.lines.clear();
    format.text = text;
    const std::shared_ptr<Font> font = device.get_font();
    if (!font || !text || length == 0)
        return 0;
    if (length < 0)
        length = static_cast<long>(std::wcslen(text));

    const txt_paragraph values = paragraph ? *paragraph : txt_paragraph {};
    const long left = to_pixels_x(values.left_margin, &device);
    const long right = to_pixels_x(values.right_margin, &device);
    const long indent = to_pixels_x(values.indent, &device);
    const long before = to_pixels_x(values.space_before, &device);
    const long after = to_pixels_x(values.space_after, &device);
    const long descent = font->get_descent() + font->get_extenal_leading();

    bool paragraph_start = true;
    long pos = 0;
    for (;;) {
        const long line_left = paragraph_start ? indent : left;
        const long top_space = paragraph_start ? before : 0;
        const long available = width - line_left - right;
        line_builder line;
        long x = line_left;
        long line_width = 0;
        long tallest = 0;
        long deepest = 0;
        // The last place where the line could break, with the width and the number of records up
        // to it, which is what going back needs; -1 means there is none yet.
        long last_break = -1;
        long break_width = 0;
        std::size_t break_records = 0;
        bool paragraph_end = false;
        bool go_back = false;

        // Records a line end at pos and steps over it (a CR LF pair as one end).
        auto end_line_at = [&] {
            const wchar_t c = text[pos];
            line.add({ x, 0, 0, 0, 0, false }, descent, c == L'\n', false);
            ++pos;
            if (c == L'\r' && pos < length && text[pos] == L'\n') {
                line.add({ x, 0, 0, 0, 0, false }, descent, true, false);
                ++pos;
                paragraph_end = true;
            } else {
                // After a lone CR the next line starts at the left margin, without indent or
                // paragraph spacing.
                paragraph_end = c != L'\r';
            }
        };

        for (;;) {
            if (pos >= length) {
                paragraph_end = true;
                break;
            }
            const wchar_t c = text[pos];
            if (is_line_end(c)) {
                end_line_at();
                break;
            }
            std::pair<long, long> size = device.calc_text(&c, 1, font);
            // Kerning with the next character goes into this one's advance, even if the next one
            // ends up on another line.
            if (pos + 1 < length)
                size.first += device.get_kerning_pair(c, text[pos + 1], font);
            tallest = std::max(tallest, size.second);
            deepest = std::max(deepest, descent);
            if (line_width + size.first <= available) {
                line.add({ x, 0, size.first, size.second, 0, true }, descent, is_space(c), true);
                x += size.first;
                line_width += size.first;
                if (breaks_after(text, length, pos)) {
                    last_break = pos;
                    break_width = line_width;
                    break_records = line.chars.size();
                }
                ++pos;
                continue;
            }
            // The character overflows the line.
            const bool first = line.chars.empty();
            const bool white = is_white_break(text, length, pos);
            // The first character of a line is kept even when it is too wide. Otherwise pos would
            // not move and the loop would never end.
            if (!first && !white) {
                go_back = true;
                break;
            }
            // Overflowing white space still gets a record, to keep one per character, but it is
            // hidden and adds no width. An over-wide first character is shown and counted.
            line.add({ x, 0, size.first, size.second, 0, first && !white }, descent, is_space(c), first && !white);
            x += size.first;
            if (first && !white)
                line_width += size.first;
            ++pos;
            // White space after the overflow ends the line with it, unseen.
            while (pos < length && is_white_break(text, length, pos)) {
                // Taken here, the line end does not make a line of its own after the blanks.
                if (is_line_end(text[pos])) {
                    end_line_at();
                    break;
                }
                const wchar_t w = text[pos];
                const std::pair<long, long> blank = device.calc_text(&w, 1, font);
                line.add({ x, 0, blank.first, blank.second, 0, false }, descent, true, false);
                x += blank.first;
                ++pos;
            }
            break;
        }
        if (go_back) {
            if (last_break >= 0) {
                line.keep(break_records);
                // What follows the break is measured again on the next line. For "ab cd" with room
                // for four characters, d overflows, the records are cut to "ab " and pos goes back
                // to c.
                pos = last_break + 1;
                line_width = break_width;
            }
            // Without a break the overflowing character starts the next line.
        }
        // A pass that starts at the end of the text adds no record, so text ending in a line end
        // gets no empty line after it.
        if (line.chars.empty())
            break;

        // Walks back over hidden records and hides trailing spaces, up to the last visible
        // character that is no space, so that alignment works with the width that is seen.
        for (std::size_t i = line.chars.size(); i-- > 0;) {
            txt_char& record = line.chars[i];
            if (!record.visible)
                continue;
            if (!line.spaces[i])
                break;
            record.visible = false;
            if (line.counted[i])
                line_width -= record.width;
        }

        long offset = 0;
        if (values.alignment == 2)
            offset = available - line_width;
        else if (values.alignment == 3)
            offset = (available - line_width) / 2;
        for (std::size_t i = 0; i < line.chars.size(); ++i) {
            line.chars[i].x += offset;
            line.chars[i].y = top_space - (deepest - line.descents[i]);
        }

        // A paragraph's last line keeps its spaces as they are, while a line ended by a lone CR is
        // spread like a broken one.
        if (values.alignment == 4 && !paragraph_end) {
            long free = available - line_width;
            long remaining = 0;
            for (std::size_t i = 0; i < line.chars.size(); ++i)
                remaining += line.spaces[i] && line.chars[i].visible ? 1 : 0;
            for (std::size_t i = line.chars.size(); free > 0 && remaining > 0 && i-- > 0;) {
                if (!line.spaces[i] || !line.chars[i].visible)
                    continue;
                // The walk goes from the last space to the first, which gets the remainder: 10
                // free pixels over 3 spaces give shares of 3, 3 and 4. Each share moves the space
                // itself and all that follows it, so the end of the line moves by the full 10.
                const long share = remaining == 1 ? free : free / remaining;
                free -= share;
                --remaining;
                for (std::size_t k = i; k < line.chars.size(); ++k)
                    line.chars[k].x += share;
            }
        }

        txt_line stored;
        // The height so far is this line's top, so it is read before the line's own height is
        // added.
        stored.y = format.height;
        stored.width = line_width;
        stored.height = spaced(values.line_spacing, tallest) + (paragraph_end ? after : 0) + top_space;
        stored.chars = std::move(line.chars);
        format.height += stored.height;
        format.lines.push_back(std::move(stored));
        paragraph_start = paragraph_end;
    }
    return 0;
}

void draw_text(RenderDevice& device, long x, long y, const txt_format& format, const Color& colour,
    kav::Rect* clip, const wchar_t* text, long length, long flags)
{
    if (!text)
        text = format.text;
    if (!text || length == 0 || format.lines.empty())
        return;
    if (length < 0)
        length = static_cast<long>(std::wcslen(text));
    const std::shared_ptr<Font> font = device.get_font();
    const bool clipped = clip && (flags == 0 || flags == 1);
    long k = 0;
    for (const txt_line& line : format.lines) {
        if (line.chars.empty())
            continue;
        const long ox = x + line.x;
        const long oy = y + line.y;
        if (clipped && oy + line.height > clip->bottom)
            return;
        for (const txt_char& record : line.chars) {
            if (k >= length)
                return;
            const long px = ox + record.x;
            const long py = oy + record.y;
            // Hidden and clipped characters are counted too, which keeps k in step with the text.
            const long at = k++;
            if (clip) {
                if (py > clip->bottom)
                    return;
                // Only the top left corner is tested, so a character that starts inside the right
                // edge is still passed to the device.
                if (px < clip->left || px > clip->right || py < clip->top)
                    continue;
            }
            if (record.visible)
                device.render_text(text + at, 1, px, py, &colour, font);
        }
    }
}

}
