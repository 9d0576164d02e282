#pragma once

#include "src/zel/font.h"
#include "src/zel/rich_format/rf_format.h"

#include <memory>

namespace zel::rf {

/// A named set of text attributes of a document: font, font extra, colours and
/// paragraph format. The flags say which colours are set. A style is copied
/// whenever it passes to a new owner, so owners never share one.
class KAV_EXPORT Style {
public:
    enum flag_bits : long { text_colour_set = 0x10, background_set = 0x20 };

    /// Default font and paragraph format; neither colour set.
    Style();
    Style(const Style& other);
    Style& operator=(const Style&) = delete;
    virtual ~Style();

    void set_font(const logical_font& font);
    /// Stores the channels and marks the text colour set.
    void set_text_colour(long a, long r, long g, long b);
    /// Stores the channels and marks the background set.
    void set_background(long a, long r, long g, long b);

    bool has_text_colour() const { return (flags & text_colour_set) != 0; }
    bool has_background() const { return (flags & background_set) != 0; }

    logical_font font;
    struct font_extra extra;
    long text_colour[4] {};
    long background[4] {};
    paragraph_format format;
    long flags = 0;
};

/// 12 points Arial, opaque black text, line height 100 percent, left aligned, no background.
KAV_EXPORT std::shared_ptr<Style> create_default_style();

/// The process-wide default style every new document copies; made when the
/// engine library loads and never changed afterwards.
KAV_EXPORT extern std::shared_ptr<Style> default_style;

}
