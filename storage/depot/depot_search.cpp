/*
 * Finds the XML records of a folder that a query selects and hands out each one's identifiers and
 * titles as null-ended pointer lists. build_search_query turns the query document into an XPath
 * expression, with a word list beside it for a simple query, and Search compiles that expression
 * once for all records. first lists and sorts the files, and each call of next goes on from the
 * file after the last one examined until a record matches. A record goes from the shared buffer
 * into a tree, through the word test, then through XPath. A match overwrites the one kept result,
 * so its pointers hold until the following match.
 */
#include "storage/depot/depot_search.h"

#include "src/rtl/self_allocate.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/xml_document.h"
#include "src/xml_namespaces.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <libxml/parser.h>
#include <libxml/xpathInternals.h>
#include <memory>
#include <system_error>

namespace kav::depot {

namespace {

// Selects the identifier elements themselves, so a record without one is no hit even when nothing
// else is asked of it.
constexpr char all_records[] = "/lom:lom/lom:general/lom:identifier";
constexpr char record_titles[] = "/lom:lom/lom:general/lom:title/lom:string";

using Document = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;

// libxml2 keeps a declared prefix apart from the name, so lom:entry gives "entry" here and
// comparisons ignore the namespace.
std::string_view name_of(const xmlNode* node)
{
    return node->name ? reinterpret_cast<const char*>(node->name) : "";
}

// Takes null as "no", so callers can pass the first child of an empty element unchecked.
bool is_element(const xmlNode* node, std::string_view name)
{
    return node && node->type == XML_ELEMENT_NODE && name_of(node) == name;
}

// CDATA sections stay nodes of their own, since no parse call here asks for XML_PARSE_NOCDATA;
// both kinds have to count as text.
bool is_text(const xmlNode* node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

std::string content_of(const xmlNode* node)
{
    // xmlNodeGetContent returns an allocated copy, with the text of nested elements joined in,
    // which must go back through xmlFree.
    std::unique_ptr<xmlChar, void (*)(void*)> text(xmlNodeGetContent(node), xmlFree);
    return text ? reinterpret_cast<const char*>(text.get()) : "";
}

/// text as an XPath string literal that it cannot end early.
std::string literal(std::string_view text)
{
    if (text.find('"') == std::string_view::npos)
        return '"' + std::string(text) + '"';
    if (text.find('\'') == std::string_view::npos)
        return '\'' + std::string(text) + '\'';
    // XPath 1.0 has no escape inside a literal, so a text with both kinds of quote is cut at its
    // double quotes: a"b'c becomes concat("a", '"', "b'c"). At least one double quote is present
    // here, which gives concat the two or more arguments it requires.
    std::string joined = "concat(";
    std::size_t start = 0;
    for (;;) {
        std::size_t quote = text.find('"', start);
        joined += '"';
        joined += text.substr(start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
        joined += '"';
        if (quote == std::string_view::npos)
            break;
        joined += ", '\"', ";
        start = quote + 1;
    }
    return joined + ')';
}

void simple_search(const xmlNode* simple, SearchQuery& query)
{
    for (const xmlNode* child = simple->children; child; child = child->next) {
        if (!is_element(child, "string"))
            continue;
        // An empty word would be found in every text node and make an any-word search match
        // everything, so it is dropped.
        if (std::string word = content_of(child); !word.empty())
            query.words.push_back(std::move(word));
    }
    if (query.words.empty()) {
        query.expression = all_records;
        return;
    }
    std::unique_ptr<xmlChar, void (*)(void*)> mode(xmlGetProp(simple, reinterpret_cast<const xmlChar*>("mode")),
        xmlFree);
    // Without the attribute, or with any value but exactly "and", one word is enough.
    query.all_words = mode && std::string_view(reinterpret_cast<const char*>(mode.get())) == "and";
    // The words are looked for in the record's text nodes before the expression
    // runs (may_match): every text node of a record lies below its root element,
    // so a record that passes is selected by the plain expression exactly as by
    // /lom:lom[.//text()[contains(., word) ...]]/lom:general/lom:identifier.
    query.expression = all_records;
}

// Walks the query's elements depth first and makes one condition of each text node, with the
// element names above it as the path: Algebra inside title inside general gives
// contains(general/title, "Algebra"). Text directly below the starting node has no path and is
// passed over.
void collect_conditions(const xmlNode* node, const std::string& path, std::vector<std::string>& conditions)
{
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            std::string below = path.empty() ? std::string(name_of(child)) : path + '/' + std::string(name_of(child));
            collect_conditions(child, below, conditions);
        } else if (is_text(child) && !path.empty()) {
            conditions.push_back("contains(" + path + ", " + literal(content_of(child)) + ')');
        }
    }
}

std::string advanced_expression(const xmlNode* advanced)
{
    if (!advanced->children)
        return {};
    std::vector<std::string> conditions;
    collect_conditions(advanced, {}, conditions);
    std::string test;
    for (const std::string& condition : conditions) {
        if (!test.empty())
            test += " and ";
        test += condition;
    }
    // Without any condition the predicate stays empty, which no record matches.
    return "/lom:lom[" + test + "]/lom:general/lom:identifier";
}

// Set as the context's error handler, so that libxml2 does not print errors of expressions built
// from a query.
void ignore_error(void*, xmlErrorPtr) { }

// XML_PARSE_COMPACT may store short texts inside their nodes, so a record's tree must only be
// read, never changed.
constexpr int record_options = XML_PARSE_COMPACT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

/// Reads a record file whole into buffer; false when it cannot be read or
/// holds more than a record may (with a trace line).
bool read_file(const std::string& path, std::vector<char>& buffer)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return false;
    buffer.clear();
    char block[16384];
    while (std::size_t count = std::fread(block, 1, sizeof(block), file.get())) {
        // Tested before the block is added, so the buffer never grows beyond the limit.
        if (buffer.size() + count > max_xml_entry_size) {
            tracef("depot: the search record %s is larger than %llu bytes and is skipped", path.c_str(),
                static_cast<unsigned long long>(max_xml_entry_size));
            return false;
        }
        buffer.insert(buffer.end(), block, block + count);
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart, so a
    // half-read record is not parsed.
    return !std::ferror(file.get());
}

bool ends_with_xml(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return tail == ".xml";
}

}

SearchQuery build_search_query(const wchar_t* query)
{
    SearchQuery built;
    if (!query || !*query) {
        built.expression = all_records;
        return built;
    }
    const std::string text = to_utf8(query);
    // The text was just converted to UTF-8, so the encoding is given here and overrides whatever
    // the query's own declaration says.
    Document document(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!document)
        return built;
    // The search element must be the document's very first node, and simple or advanced its first
    // child; a comment or blank text ahead of either leaves the query as it was constructed.
    const xmlNode* search = document->children;
    if (!is_element(search, "search"))
        return built;
    const xmlNode* kind = search->children;
    if (is_element(kind, "simple"))
        simple_search(kind, built);
    else if (is_element(kind, "advanced"))
        built.expression = advanced_expression(kind);
    return built;
}

Search::Search(SearchQuery query)
    : m_query(std::move(query))
    , m_context(xmlXPathNewContext(nullptr))
{
    if (!m_context)
        KAV_THROW(bad_allocation());
    m_context->error = ignore_error;
    // An expression that does not compile matches no record.
    m_compiled = xmlXPathCtxtCompile(m_context, reinterpret_cast<const xmlChar*>(m_query.expression.c_str()));
    // Prefixes are resolved when an expression runs, not when it is compiled, so one compiled form
    // serves every record although bind_prefixes changes the bindings in between.
    m_titles = xmlXPathCtxtCompile(m_context, reinterpret_cast<const xmlChar*>(record_titles));
}

Search::~Search()
{
    if (m_compiled)
        xmlXPathFreeCompExpr(m_compiled);
    if (m_titles)
        xmlXPathFreeCompExpr(m_titles);
    // Never null here: the constructor throws without a context, and then no destructor runs.
    xmlXPathFreeContext(m_context);
}

const find_result* Search::first(const std::string& folder)
{
    m_files.clear();
    m_next = 0;
    m_active = false;
    std::error_code error;
    // The error_code forms do not throw: a folder that cannot be opened gives no files, and a
    // failure on the way ends the listing with the files found so far.
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        std::string name = entries->path().filename().string();
        if (ends_with_xml(name) && entries->is_regular_file(error))
            m_files.push_back(entries->path().string());
    }
    // Directory order is unspecified; sorting makes the order of results repeatable.
    std::sort(m_files.begin(), m_files.end());
    m_active = !m_files.empty();
    return next();
}

const find_result* Search::next()
{
    bool hit = false;
    while (!hit && m_active) {
        hit = examine(m_files[m_next]);
        // Moves on even after a hit, so the next call starts behind it. With three files and a
        // match in the second, m_next is 2 on return, and the following call examines the third
        // and ends the search.
        if (++m_next >= m_files.size())
            m_active = false;
    }
    return hit ? &m_result : nullptr;
}

void Search::bind_prefixes(xmlDoc* record)
{
    // Drops the prefix taken from the previous record, which could otherwise select nodes in this
    // one.
    xmlXPathRegisteredNsCleanup(m_context);
    auto bind = [&](const xmlChar* prefix, const xmlChar* name) {
        if (xmlXPathRegisterNs(m_context, prefix, name) != 0)
            KAV_THROW(bad_allocation());
    };
    bind(reinterpret_cast<const xmlChar*>("lom"), reinterpret_cast<const xmlChar*>(lom_namespace));
    bind(reinterpret_cast<const xmlChar*>("halvik_lom"), reinterpret_cast<const xmlChar*>(halvik_lom_namespace));
    bind(reinterpret_cast<const xmlChar*>("vc"), reinterpret_cast<const xmlChar*>(vcard_namespace));
    // The record's own prefix for the namespace of its root wins, so that a
    // record whose root is lom:lom in another namespace still matches.
    for (const xmlNode* node = record->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || !node->ns)
            continue;
        // A root in a default namespace has no prefix to bind; the fixed bindings above then
        // decide alone.
        if (node->ns->prefix && node->ns->href)
            bind(node->ns->prefix, node->ns->href);
        break;
    }
}

bool Search::may_match(const xmlDoc* record) const
{
    if (m_query.words.empty())
        return true;
    auto holds = [&](const xmlNode* text) {
        const char* content = text->content ? reinterpret_cast<const char*>(text->content) : "";
        auto contains = [&](const std::string& word) { return std::strstr(content, word.c_str()) != nullptr; };
        // With all_words the words must occur together in a single text node; words spread over
        // two nodes do not match. The comparison is by UTF-8 bytes and so heeds case.
        return m_query.all_words ? std::all_of(m_query.words.begin(), m_query.words.end(), contains)
                                 : std::any_of(m_query.words.begin(), m_query.words.end(), contains);
    };
    // Every text node below the document's elements, as the expression's
    // descendant steps see them (entity references are not entered).
    const xmlNode* node = record->children;
    while (node) {
        if (is_text(node) && holds(node))
            return true;
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        // Climbs to the nearest ancestor with a following sibling. The root's parent is the
        // document, not an element, so the climb ends there with null and the walk is over.
        while (node && !node->next)
            node = node->parent && node->parent->type == XML_ELEMENT_NODE ? node->parent : nullptr;
        if (node)
            node = node->next;
    }
    return false;
}

bool Search::examine(const std::string& path)
{
    if (!m_compiled || !read_file(path, m_buffer))
        return false;
    Document record(
        xmlReadMemory(m_buffer.data(), static_cast<int>(m_buffer.size()), nullptr, nullptr, record_options),
        xmlFreeDoc);
    if (!record || !may_match(record.get()))
        return false;
    bind_prefixes(record.get());
    m_context->doc = record.get();
    m_context->node = reinterpret_cast<xmlNode*>(record.get());

    using Result = std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)>;
    // Declared after record, so the node set is released before the tree its pointers lead into.
    Result found(xmlXPathCompiledEval(m_compiled, m_context), xmlXPathFreeObject);
    const bool hit = found && found->type == XPATH_NODESET && found->nodesetval && found->nodesetval->nodeNr > 0;
    if (hit) {
        std::vector<std::pair<std::wstring, std::wstring>> identifiers;
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
            const xmlNode* identifier = found->nodesetval->nodeTab[i];
            if (!is_element(identifier, "identifier"))
                continue;
            const xmlNode* catalog = nullptr;
            const xmlNode* entry = nullptr;
            for (const xmlNode* child = identifier->children; child; child = child->next) {
                if (!catalog && is_element(child, "catalog"))
                    catalog = child;
                else if (!entry && is_element(child, "entry"))
                    entry = child;
            }
            std::string catalog_text = catalog ? content_of(catalog) : "";
            std::string entry_text = entry ? content_of(entry) : "";
            // An incomplete identifier is left out, but the record stays a hit, so the list may
            // hold nothing but its closing null.
            if (catalog_text.empty() || entry_text.empty())
                continue;
            // Cuts through the first colon alone: a:b:c becomes b:c, and a text without a colon
            // stays whole.
            if (std::size_t colon = catalog_text.find(':'); colon != std::string::npos)
                catalog_text.erase(0, colon + 1);
            identifiers.emplace_back(from_utf8(entry_text), from_utf8(catalog_text));
        }
        std::vector<std::pair<std::wstring, std::wstring>> titles;
        Result strings(m_titles ? xmlXPathCompiledEval(m_titles, m_context) : nullptr, xmlXPathFreeObject);
        if (strings && strings->type == XPATH_NODESET && strings->nodesetval) {
            for (int i = 0; i < strings->nodesetval->nodeNr; ++i) {
                const xmlNode* string = strings->nodesetval->nodeTab[i];
                if (!is_element(string, "string"))
                    continue;
                std::string text = content_of(string);
                if (text.empty())
                    continue;
                std::unique_ptr<xmlChar, void (*)(void*)> language(
                    xmlGetProp(string, reinterpret_cast<const xmlChar*>("language")), xmlFree);
                titles.emplace_back(language ? from_utf8(reinterpret_cast<const char*>(language.get())) : L"",
                    from_utf8(text));
            }
        }
        keep_result(std::move(identifiers), std::move(titles));
    }
    // The context merely borrowed the tree, which is freed on return.
    m_context->doc = nullptr;
    m_context->node = nullptr;
    return hit;
}

void Search::keep_result(std::vector<std::pair<std::wstring, std::wstring>> identifiers,
    std::vector<std::pair<std::wstring, std::wstring>> titles)
{
    // The texts must be in their final place before link runs, because the pairs point into these
    // strings.
    m_identifier_texts = std::move(identifiers);
    m_title_texts = std::move(titles);
    auto link = [](const auto& texts, auto& pairs, auto& items) {
        pairs.clear();
        items.clear();
        for (const auto& [first, second] : texts)
            pairs.push_back({ first.c_str(), second.c_str() });
        // A second pass, since push_back may move the pairs while the first one is still adding
        // them; their addresses hold once all are in. Two texts give two pointers and a null.
        for (const auto& pair : pairs)
            items.push_back(pair.data());
        items.push_back(nullptr);
    };
    link(m_identifier_texts, m_identifier_pairs, m_identifier_items);
    link(m_title_texts, m_title_pairs, m_title_items);
    m_result.identifiers = m_identifier_items.data();
    // No titles shows as a null pointer, whereas identifiers always points to a list, if need be
    // one with just the null.
    m_result.titles = m_title_texts.empty() ? nullptr : m_title_items.data();
}

}
