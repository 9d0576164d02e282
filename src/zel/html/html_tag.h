#pragma once

#include <cstdint>

namespace zel::html {

/// The code of an HTML element name: 0 unknown, 1 to 111 the names of the tag
/// table in order, 112 a text node.
enum nsHTMLTag : std::int32_t {
    tag_unknown = 0,
    tag_last_name = 111,
    tag_text = 112,
};

/// The code of an element name, matched whole and without regard to ASCII case; 0 when unknown or null.
KAV_EXPORT nsHTMLTag get_tag_code(const char* name);
/// The table name of a code from 1 to 111; null for any other value. The text lives as long as the library.
KAV_EXPORT const char* get_tag_string(nsHTMLTag code);

}
