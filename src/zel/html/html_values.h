#pragma once

#include "src/zel/color.h"
#include "src/zel/font.h"

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zel::rf {
class ContainerCell;
}

namespace zel::html {

/// Appends a NUL-terminated UTF-8 text as wide text; a sequence that cannot be
/// converted ends it, keeping what came before. Nothing for a null or empty text.
KAV_EXPORT void append_utf8(std::wstring& to, const char* utf8);
/// The attribute's value with leading and trailing white space removed; empty when it is missing.
KAV_EXPORT std::wstring get_attribute(xmlNodePtr node, const char* name);

/// An element as the reader meets its start tag: its name and its attributes as
/// name and value pairs ending in a null name (null without attributes). Both
/// are libxml2's and valid only while the start tag is handled.
struct element {
    const xmlChar* name = nullptr;
    const xmlChar** attributes = nullptr;
};
/// As for a node of libxml2's tree of the same element.
KAV_EXPORT std::wstring get_attribute(const element& node, const char* name);

/// #RRGGBB, #AARRGGBB or a colour name (any case); opaque black for anything
/// else, and no colour when a hexadecimal form holds a character that is not a digit.
KAV_EXPORT std::shared_ptr<ColorT> parse_color(const std::wstring& value);
/// '#' and the four channels (alpha, red, green, blue) as lower-case hexadecimal pairs: the #AARRGGBB form.
std::wstring colour_text(const long* argb);
/// Looks a colour name up without regard to case; false leaves the channels untouched.
KAV_EXPORT bool get_color_from_name(const wchar_t* name, long& red, long& green, long& blue);

/// "left" 1, "right" 2, "center" 3, "justify" 4, anything else 0 (case-sensitive).
KAV_EXPORT int parse_align(const std::wstring& value);
/// "top" 1, "bottom" 2, "middle" 3, anything else 0 (case-sensitive).
KAV_EXPORT int parse_valign(const std::wstring& value);
/// Gives the container the alignment of the node's non-empty "align" attribute.
KAV_EXPORT void apply_align(const std::shared_ptr<rf::ContainerCell>& container, xmlNodePtr node);
KAV_EXPORT void apply_align(const std::shared_ptr<rf::ContainerCell>& container, const element& node);
/// A number with an optional unit: pt, px, em, ex, in or %; pixels otherwise.
KAV_EXPORT unit parse_length(const std::wstring& value);

/// A font size attribute split into its leading digits (as a number) and what follows them after white space.
struct font_size_value {
    long number;
    std::wstring suffix;
};
KAV_EXPORT font_size_value split_font_size(const std::wstring& value);

/// Roman numerals in the IIII form; empty below 1. From one million on the
/// number is written in decimal digits, which keeps a marker short.
KAV_EXPORT std::wstring to_roman(int n, bool upper);
/// Letters in bijective base 26 (1 a, 27 aa); empty below 1.
KAV_EXPORT std::wstring to_alpha(int n, bool lower);
/// A decimal integer as a 32-bit long reads it: leading white space, a sign,
/// digits; saturated at the 32-bit limits; 0 without digits.
KAV_EXPORT std::int32_t wtol32(const std::wstring& value);

}
