#pragma once

#include <string>
#include <string_view>

namespace kav {

// Module identity. A module's pages have an origin of their own for the
// identifier as it is written, letter case kept: "c:Quiz" and "c:quiz" are two
// origins (the web browser control, platform/webbrowser/urls.h). A module's
// learner records, and the SCORM run time and bridge that keep them, take
// identifiers that differ only in the case of ASCII letters as one module:
// "c:Quiz" and "c:quiz" are one record. Other letters are compared as they
// stand. Identifiers are compared as written text, wide or UTF-8.

namespace detail {

template <class Char>
constexpr bool same_ignoring_ascii_case(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    if (a.size() != b.size())
        return false;
    constexpr auto fold = [](Char c) { return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

}

/// Whether two identifiers name one module's records.
inline bool same_module_records(std::wstring_view a, std::wstring_view b)
{
    return detail::same_ignoring_ascii_case(a, b);
}

inline bool same_module_records(std::string_view a, std::string_view b)
{
    return detail::same_ignoring_ascii_case(a, b);
}

/// A module's name: the catalog and the entry of a LOM identifier, written as
/// text catalog:entry. An identifier with both parts empty ends an identifier
/// array.
struct Identifier {
    std::wstring catalog;
    std::wstring entry;

    bool empty() const { return catalog.empty() && entry.empty(); }
    /// The text form: the catalog, a colon and the entry.
    std::wstring text() const { return catalog + L':' + entry; }

    bool operator==(const Identifier&) const = default;
};

/// One hit of a storage search. Both arrays end with a null pointer; each item
/// points to two texts. The storage owns the record and everything it points
/// to, until its next first_find, next_find or close_find on the same search.
struct find_result {
    /// Each item: the entry, then the catalog.
    const wchar_t* const* const* identifiers;
    /// Each item: the language (empty text when the title has none), then the
    /// title. Null when the record has no title.
    const wchar_t* const* const* titles;
};

}
