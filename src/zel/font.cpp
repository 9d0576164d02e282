/*
 * Turns device-independent lengths into whole pixels, lays one font description over another and
 * supplies the parts of Font that need no particular device. The x and y conversions differ in the
 * resolution they fetch and share the arithmetic. Text passes a check for emptiness here before a
 * derived font's measure or draw sees it.
 */
#include "src/zel/font.h"

#include "src/zel/render_device.h"

#include <atomic>
#include <cmath>

namespace zel {

// Constant-initialised through unit's constexpr constructor, so a logical_font built during
// another file's static initialisation already finds its weight here.
const unit logical_font::fw_thin(25, unit_percent);
const unit logical_font::fw_extralight(50, unit_percent);
const unit logical_font::fw_light(75, unit_percent);
const unit logical_font::fw_normal(100, unit_percent);
const unit logical_font::fw_medium(125, unit_percent);
const unit logical_font::fw_semibold(150, unit_percent);
const unit logical_font::fw_bold(175, unit_percent);
const unit logical_font::fw_extrabold(200, unit_percent);
const unit logical_font::fw_heavy(225, unit_percent);

namespace {

// Without a device the value is just truncated, whatever its kind. At 96 ppi, 12 points give 12 *
// 96 / 72 = 16, and 10 millimetres give about 37.8, cut to 37.
long to_pixels(const unit& length, RenderDevice* device, long ppi)
{
    double value = length.value;
    if (device) {
        switch (length.kind) {
        case unit_millimetres:
            value = value * static_cast<double>(ppi) / 25.4;
            break;
        case unit_inches:
            value = value * static_cast<double>(ppi);
            break;
        case unit_points:
            value = value * static_cast<double>(ppi) / 72.0;
            break;
        case unit_font_height:
        case unit_half_font_height: {
            // These kinds ignore the value and skip the truncation below; the integer division
            // halves a height of 15 to 7.
            std::shared_ptr<Font> font = device->get_font();
            long height = font ? font->get_height() : 0;
            return length.kind == unit_font_height ? height : height / 2;
        }
        default:
            break;
        }
    }
    return static_cast<long>(std::trunc(value));
}

/// Whether the length's kind is converted with the device's resolution; the
/// others need not ask the device for it, which layout does for every word.
bool needs_resolution(const unit& length)
{
    return length.kind == unit_millimetres || length.kind == unit_inches || length.kind == unit_points;
}

}

long to_pixels_x(const unit& length, RenderDevice* device)
{
    // The 0 is passed where to_pixels does not read ppi: without a device, or for a kind that
    // needs no resolution.
    return to_pixels(length, device, device && needs_resolution(length) ? device->ppi_x() : 0);
}

long to_pixels_y(const unit& length, RenderDevice* device)
{
    return to_pixels(length, device, device && needs_resolution(length) ? device->ppi_y() : 0);
}

logical_font::logical_font()
    : weight(fw_normal)
    , style(0)
    , mask(has_weight | has_style)
{
}

logical_font::logical_font(const unit& size, const wchar_t* face, const unit& weight, long style)
    : size(size)
    , face(face ? face : L"")
    , weight(weight)
    , style(style)
    , mask(has_size | has_face | has_weight | has_style)
{
}

logical_font::logical_font(long style)
    : style(style)
    , mask(has_style)
{
}

logical_font& logical_font::combine(const logical_font& other)
{
    if (other.mask & has_size)
        size = other.size;
    if (other.mask & has_face)
        face = other.face;
    if (other.mask & has_weight)
        weight = other.weight;
    // Replaces the style as a whole instead of merging bits: italic overlaid with underline leaves
    // underline alone.
    if (other.mask & has_style)
        style = other.style;
    mask |= other.mask & (has_size | has_face | has_weight | has_style);
    return *this;
}

Font::~Font() = default;

std::uint64_t Font::serial_number::next()
{
    static std::atomic<std::uint64_t> last { 0 };
    // Incrementing first makes 1 the first serial, and the atomic keeps numbers distinct across
    // threads.
    return ++last;
}

std::pair<long, long> Font::calc_rect(const std::wstring& text)
{
    if (text.empty())
        return { 0, 0 };
    return measure(text.c_str(), static_cast<long>(text.size()));
}

void Font::draw_text(const std::wstring& text, long x, long y, const Color* colour)
{
    if (text.empty())
        return;
    draw(text.c_str(), static_cast<long>(text.size()), x, y, colour);
}

Formater::~Formater() = default;

}
