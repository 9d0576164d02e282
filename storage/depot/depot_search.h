#pragma once

#include "src/identifier.h"

#include <array>
#include <libxml/xpath.h>
#include <string>
#include <utility>
#include <vector>

namespace kav::depot {

/// What a query asks for. The expression is the XPath expression that selects
/// the LOM identifiers of the search records the query matches; a null or
/// empty query matches every record. The query is an XML element "search"
/// whose first child is "simple" (words in "string" children; attribute mode
/// "and" wants one text node holding all of them, any other mode one text node
/// holding any) or "advanced" (a template of LOM elements whose texts must each
/// be contained in the record's element at the same place). The expression is
/// empty when the query gives no search; template texts enter it only as
/// string literals. The words of a simple search do not enter it: a record is
/// examined with the expression only when one of its text nodes holds them as
/// the mode wants (Search::may_match).
struct SearchQuery {
    std::string expression;
    std::vector<std::string> words;
    bool all_words = false;
};

SearchQuery build_search_query(const wchar_t* query);

/// One search over the record files of a folder: each call examines files
/// until it finds the next match. The answer and everything it points to stay
/// valid until the next call on the same search. Used by one thread at a time.
class Search {
public:
    explicit Search(SearchQuery query);
    ~Search();
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    /// Starts over with the "*.xml" files of folder (UTF-8): the first match, or null.
    const find_result* first(const std::string& folder);
    /// The next match, or null once every file was examined.
    const find_result* next();

private:
    bool examine(const std::string& path);
    /// Whether some text of the record holds the words as the simple search wants them.
    bool may_match(const xmlDoc* record) const;
    void bind_prefixes(xmlDoc* record);
    void keep_result(std::vector<std::pair<std::wstring, std::wstring>> identifiers,
        std::vector<std::pair<std::wstring, std::wstring>> titles);

    SearchQuery m_query;
    xmlXPathContext* m_context = nullptr;
    xmlXPathCompExpr* m_compiled = nullptr;
    xmlXPathCompExpr* m_titles = nullptr;

    std::vector<std::string> m_files;
    std::size_t m_next = 0;
    bool m_active = false;
    std::vector<char> m_buffer;

    std::vector<std::pair<std::wstring, std::wstring>> m_identifier_texts;
    std::vector<std::pair<std::wstring, std::wstring>> m_title_texts;
    std::vector<std::array<const wchar_t*, 2>> m_identifier_pairs;
    std::vector<std::array<const wchar_t*, 2>> m_title_pairs;
    std::vector<const wchar_t* const*> m_identifier_items;
    std::vector<const wchar_t* const*> m_title_items;
    find_result m_result {};
};

}
