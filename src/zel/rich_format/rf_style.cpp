/*
 * Holds a style's text attributes and builds the default one; the colour setters store four
 * channels and raise the flag that has_text_colour or has_background tests.
 */
#include "src/zel/rich_format/rf_style.h"

namespace zel::rf {

// Filled during static initialization, so an initializer in another file that runs earlier finds a
// null pointer here.
std::shared_ptr<Style> default_style = create_default_style();

Style::Style() = default;

// Members are listed by hand: a field added to Style must be added here too, or copies silently
// lose it.
Style::Style(const Style& other)
    : font(other.font)
    , extra(other.extra)
    , format(other.format)
    , flags(other.flags)
{
    for (int i = 0; i < 4; ++i) {
        text_colour[i] = other.text_colour[i];
        background[i] = other.background[i];
    }
}

Style::~Style() = default;

void Style::set_font(const logical_font& new_font)
{
    font = new_font;
}

void Style::set_text_colour(long a, long r, long g, long b)
{
    text_colour[0] = a;
    text_colour[1] = r;
    text_colour[2] = g;
    text_colour[3] = b;
    flags |= text_colour_set;
}

void Style::set_background(long a, long r, long g, long b)
{
    background[0] = a;
    background[1] = r;
    background[2] = g;
    background[3] = b;
    flags |= background_set;
}

std::shared_ptr<Style> create_default_style()
{
    auto style = std::make_shared<Style>();
    style->set_font(logical_font(unit(12, unit_points), L"Arial", logical_font::fw_normal, 0));
    // Also raises text_colour_set, so flags ends as 0x10 and has_background stays false.
    style->set_text_colour(255, 0, 0, 0);
    style->format.line_height = unit(100, unit_percent);
    style->format.alignment = align_left;
    return style;
}

}
