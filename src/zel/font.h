#pragma once

#include <cmath>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

namespace kav {
class Stream;
}

namespace zel {

class Color;
class RenderDevice;

/// What the value of a unit measures.
enum unit_kind : long {
    unit_number = 0,           ///< a plain number
    unit_pixels = 1,
    unit_millimetres = 2,
    unit_inches = 3,
    unit_points = 4,           ///< 1/72 inch
    unit_percent = 5,          ///< the user of the length applies it
    unit_factor = 6,           ///< the user multiplies it in
    unit_font_height = 7,      ///< the selected font's height, whatever the value
    unit_half_font_height = 8, ///< half the selected font's height, whatever the value
};

/// A device-independent length: a value and the kind of unit it counts.
struct KAV_EXPORT unit {
    constexpr unit() = default;
    constexpr unit(double value, long kind) : value(value), kind(kind) { }

    double value = 0.0;
    long kind = unit_pixels;

    /// The same value of the same kind (no conversion between kinds).
    constexpr bool operator==(const unit&) const = default;
};

/// Scales the value; the kind stays.
constexpr unit operator*(const unit& length, double factor) { return unit(length.value * factor, length.kind); }
/// Negates the value; the kind stays.
constexpr unit operator-(const unit& length) { return unit(-length.value, length.kind); }

/// The length in pixels on a device, truncated toward zero: millimetres,
/// inches and points through the device's pixels per inch (x or y), the font
/// kinds through the height of its selected font (0 without one); every other
/// kind, and every length without a device, gives the value itself.
KAV_EXPORT long to_pixels_x(const unit& length, RenderDevice* device);
KAV_EXPORT long to_pixels_y(const unit& length, RenderDevice* device);
/// A length in pixels converts here without a call: layout converts several for every block it lays out.
inline long to_pixels_x(const unit& length, RenderDevice& device)
{
    return length.kind == unit_pixels ? static_cast<long>(std::trunc(length.value)) : to_pixels_x(length, &device);
}
inline long to_pixels_y(const unit& length, RenderDevice& device)
{
    return length.kind == unit_pixels ? static_cast<long>(std::trunc(length.value)) : to_pixels_y(length, &device);
}

/// A device-independent font description. The mask says which members are
/// set, so that one description can be laid over another with combine.
class KAV_EXPORT logical_font {
public:
    enum style_bits : long { italic = 1, underline = 2, strikeout = 4 };
    enum mask_bits : unsigned long { has_size = 1, has_face = 2, has_weight = 4, has_style = 8 };

    /// Weights in percent of the normal weight (fw_normal is 100).
    static const unit fw_thin;
    static const unit fw_extralight;
    static const unit fw_light;
    static const unit fw_normal;
    static const unit fw_medium;
    static const unit fw_semibold;
    static const unit fw_bold;
    static const unit fw_extrabold;
    static const unit fw_heavy;

    /// Normal weight, no style; weight and style count as set.
    logical_font();
    /// Every member set.
    logical_font(const unit& size, const wchar_t* face, const unit& weight, long style);
    /// Only the style set; the weight is 0 pixels.
    explicit logical_font(long style);
    logical_font(const logical_font&) = default;
    logical_font& operator=(const logical_font&) = default;

    /// Takes over every member that other has set and marks it set here.
    logical_font& combine(const logical_font& other);

    unit size;
    std::wstring face;
    unit weight;
    long style;
    unsigned long mask;
};

/// One kerning pair of a font: the extra advance, in pixels, between first and second.
struct kerning_pair {
    wchar_t first;
    wchar_t second;
    long amount;
};

/// A font a render device made from a logical_font: the face it chose, its
/// metrics in pixels and its kerning pairs. Devices derive their fonts from it
/// and fill the members; measuring and drawing are theirs.
class KAV_EXPORT Font {
public:
    Font() = default;
    Font(const Font&) = default;
    Font& operator=(const Font&) = default;
    virtual ~Font();

    /// The width and height of length characters of text.
    virtual std::pair<long, long> measure(const wchar_t* text, long length) = 0;
    /// Draws length characters of text with the top left corner at (x, y).
    virtual void draw(const wchar_t* text, long length, long x, long y, const Color* colour) = 0;
    /// The extra advance between two characters; 0 when the font does not kern them.
    virtual long kerning(wchar_t first, wchar_t second, RenderDevice* device) = 0;

    const std::wstring& face() const { return m_face; }
    long get_height() const { return m_height; }
    long get_ascent() const { return m_ascent; }
    long get_descent() const { return m_descent; }
    long get_extenal_leading() const { return m_external_leading; }
    /// Height plus external leading: the distance between two lines.
    long get_full_height() const { return m_height + m_external_leading; }

    /// (0, 0) for an empty text without measuring; otherwise measure.
    std::pair<long, long> calc_rect(const std::wstring& text);
    /// Nothing for an empty text; otherwise draw.
    void draw_text(const std::wstring& text, long x, long y, const Color* colour);

    /// Tells this font apart from every other font made in the process, copies
    /// included, whatever address it has: a size measured in the font with this
    /// serial stays true for as long as the font lives, as its metrics do.
    std::uint64_t serial() const { return m_serial.value; }

protected:
    std::wstring m_face;
    long m_height = 0;
    long m_ascent = 0;
    long m_descent = 0;
    long m_external_leading = 0;
    /// Sorted by (first, second); no pair with amount 0.
    std::list<kerning_pair> m_kerning;

private:
    /// A new number for every font, a copy or an assigned-to font included.
    struct serial_number {
        serial_number() : value(next()) { }
        serial_number(const serial_number&) : value(next()) { }
        serial_number& operator=(const serial_number&)
        {
            value = next();
            return *this;
        }
        static std::uint64_t next();
        std::uint64_t value;
    };
    serial_number m_serial;
};

/// Text formatting over a source stream.
class KAV_EXPORT Formater {
public:
    explicit Formater(std::shared_ptr<kav::Stream> stream) : m_stream(std::move(stream)) { }
    Formater(const Formater&) = default;
    Formater& operator=(const Formater&) = default;
    virtual ~Formater();

protected:
    std::shared_ptr<kav::Stream> m_stream;
};

}
