/*
 * Translates HTML element names to numeric codes and back through one sorted name table. A lookup
 * by name copies the text into a small lower-case buffer and bisects the table, while a lookup by
 * code indexes it. A code is the table position plus one, so the table and the enumeration in the
 * header have to change together.
 */
#include "src/zel/html/html_tag.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zel::html {

namespace {

// Must stay sorted by byte value, digits before letters: "h6" stands before "head".
constexpr const char* k_names[] = { "a", "abbr", "acronym", "address", "applet", "area", "b", "base", "basefont",
    "bdo", "bgsound", "big", "blink", "blockquote", "body", "br", "button", "caption", "center", "cite", "code", "col",
    "colgroup", "counter", "dd", "del", "dfn", "dir", "div", "dl", "dt", "em", "embed", "endnote", "fieldset", "font",
    "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "html", "i", "iframe", "image", "img",
    "input", "ins", "isindex", "kbd", "keygen", "label", "legend", "li", "link", "listing", "map", "marquee", "menu",
    "meta", "multicol", "nobr", "noembed", "noframes", "noscript", "object", "ol", "optgroup", "option", "p", "param",
    "parsererror", "plaintext", "pre", "q", "s", "samp", "script", "select", "server", "small", "sound", "sourcetext",
    "spacer", "span", "strike", "strong", "style", "sub", "sup", "table", "tbody", "td", "textarea", "tfoot", "th",
    "thead", "title", "tr", "tt", "u", "ul", "var", "wbr", "xmp" };
// Catches a missing or extra name, but not two names swapped against the enumeration.
static_assert(std::size(k_names) == tag_last_name);

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}

nsHTMLTag get_tag_code(const char* name)
{
    if (!name || !*name)
        return tag_unknown;
    // No known name is longer than the buffer, so a longer one is unknown.
    char lowered[16];
    std::size_t length = 0;
    for (; name[length]; ++length) {
        // Leaves room for the terminator: 15 characters still fit.
        if (length + 1 == sizeof lowered)
            return tag_unknown;
        lowered[length] = lower(name[length]);
    }
    lowered[length] = 0;
    if (std::strcmp(lowered, "text") == 0)
        return tag_text;
    // The names are sorted by byte value, so a bisection finds what a scan would.
    const auto* found = std::lower_bound(std::begin(k_names), std::end(k_names), lowered,
        [](const char* entry, const char* wanted) { return std::strcmp(entry, wanted) < 0; });
    if (found == std::end(k_names) || std::strcmp(lowered, *found) != 0)
        return tag_unknown;
    // "a" at index 0 gives 1 and "xmp" at index 110 gives 111.
    return static_cast<nsHTMLTag>(found - std::begin(k_names) + 1);
}

const char* get_tag_string(nsHTMLTag code)
{
    if (code < 1 || code > tag_last_name)
        return nullptr;
    return k_names[code - 1];
}

}
