#pragma once

#include <string>

namespace kav {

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
