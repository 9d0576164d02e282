/*
 * Reads identifiers and required modules out of a LOM record and hands them out as lists with an
 * end marker: an empty Identifier, or a null pointer in the two relation arrays. Identifiers are
 * read on construction, relations at the first request for either array. The arrays hold plain
 * pointers into strings the object owns, so whenever those strings are replaced link_relations has
 * to run again before the arrays are used.
 */
#include "src/xml_metadata.h"

#include "src/rtl/unicode.h"
#include "src/xml_document.h"
#include "src/xml_namespaces.h"
#include "src/xpath_query.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace kav {

namespace {

// make_query picks these by index, so an added entry must be added there too. Matching goes by
// namespace name; the prefixes a record itself uses do not matter.
XPathQuery::Prefix const g_prefixes[] = {
    { "lom", lom_namespace },
    { "halvik_lom", halvik_lom_namespace },
    { "vc", vcard_namespace },
    { "kav", kav_namespace },
};

XPathQuery make_query(xmlDoc* document)
{
    return XPathQuery(document, { g_prefixes[0], g_prefixes[1], g_prefixes[2], g_prefixes[3] });
}

bool is_text(const xmlNode* node)
{
    return node && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

/// A node's text: its own content when it is text, else that of its first
/// child when that is text.
std::optional<std::string_view> text_of(const xmlNode* node)
{
    // The node must not be null. An element without children gives no value, while a text node
    // without content gives an empty one.
    const xmlNode* text = is_text(node) ? node : node->children;
    if (!is_text(text))
        return std::nullopt;
    return std::string_view(text->content ? reinterpret_cast<const char*>(text->content) : "");
}

std::string_view local_name(const xmlNode* node)
{
    return node->name ? reinterpret_cast<const char*>(node->name) : "";
}

}

XMLMetaData::XMLMetaData(const std::shared_ptr<Stream>& stream)
    : m_document(read_xml_document(stream))
{
    if (m_document)
        read_identifiers();
    // Closes the list and guarantees get_id a first element, even without a document.
    m_identifiers.emplace_back();
}

XMLMetaData::XMLMetaData(const XMLMetaData& other)
    : KAVMetaData(other)
    , self_allocate(other)
    , m_document(other.m_document)
    , m_identifiers(other.m_identifiers)
    , m_relations_built(other.m_relations_built)
    , m_relation_texts(other.m_relation_texts)
    , m_relation_textsW(other.m_relation_textsW)
{
    // The pointers are not copied, since they would lead into the other object's strings; they are
    // made anew from the copies.
    if (m_relations_built)
        link_relations();
}

XMLMetaData& XMLMetaData::operator=(const XMLMetaData& other)
{
    if (this == &other)
        return *this;
    m_document = other.m_document;
    m_identifiers = other.m_identifiers;
    m_relations_built = other.m_relations_built;
    m_relation_texts = other.m_relation_texts;
    m_relation_textsW = other.m_relation_textsW;
    m_relations.clear();
    m_relationsW.clear();
    if (m_relations_built)
        link_relations();
    return *this;
}

XMLMetaData::~XMLMetaData() = default;

void XMLMetaData::read_identifiers()
{
    XPathQuery query = make_query(m_document.get());
    const char* children = "lom:catalog|lom:entry";
    std::vector<xmlNode*> identifiers = query.nodes("/lom:lom/lom:general/lom:identifier");
    // The extension namespace is tried when the standard one has no identifier element at all;
    // elements without usable text do not bring it in.
    if (identifiers.empty()) {
        identifiers = query.nodes("/halvik_lom:lom/halvik_lom:general/halvik_lom:identifier");
        children = "halvik_lom:catalog|halvik_lom:entry";
    }
    for (xmlNode* identifier : identifiers) {
        std::vector<xmlNode*> parts = query.nodes(children, identifier);
        // Document order puts the two children of an identifier side by side, in either order; a
        // leftover child without a partner is ignored.
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
            bool catalog_first = local_name(parts[i]) == "catalog";
            std::optional<std::string_view> catalog = text_of(parts[catalog_first ? i : i + 1]);
            std::optional<std::string_view> entry = text_of(parts[catalog_first ? i + 1 : i]);
            if (!catalog || !entry)
                continue;
            Identifier id { from_utf8(*catalog), from_utf8(*entry) };
            // Drops everything up to the first colon: "x:y:z" becomes "y:z". Relations keep the
            // catalog as written.
            if (auto colon = id.catalog.find(L':'); colon != std::wstring::npos)
                id.catalog.erase(0, colon + 1);
            m_identifiers.push_back(std::move(id));
        }
    }
}

void XMLMetaData::build_relations()
{
    XPathQuery query = make_query(m_document.get());
    for (xmlNode* relation : query.nodes("/lom:lom/lom:relation")) {
        std::vector<xmlNode*> texts = query.nodes("lom:kind/lom:value/text()"
                                                  "|lom:resource/lom:identifier/lom:catalog/text()"
                                                  "|lom:resource/lom:identifier/lom:entry/text()",
            relation);
        // Each group of three is one kind, one catalog and one entry, told
        // apart by the element that holds the text, whatever their order.
        for (std::size_t i = 0; i + 2 < texts.size(); i += 3) {
            std::optional<std::string_view> kind, catalog, entry;
            for (std::size_t j = i; j < i + 3; ++j) {
                std::string_view holder = texts[j]->parent ? local_name(texts[j]->parent) : "";
                std::string_view text = *text_of(texts[j]);
                if (holder == "value" && !kind)
                    kind = text;
                else if (holder == "catalog" && !catalog)
                    catalog = text;
                else if (holder == "entry" && !entry)
                    entry = text;
            }
            // A missing kind compares unequal to "requires" and is skipped too. The texts
            // requires, cat and m1 give "cat:m1".
            if (kind != "requires" || !catalog || catalog->empty() || !entry || entry->empty())
                continue;
            std::string text = std::string(*catalog) + ':' + std::string(*entry);
            m_relation_textsW.push_back(from_utf8(text));
            m_relation_texts.push_back(std::move(text));
        }
    }
    // Set even when nothing was found, so the document is not queried again on the next request.
    m_relations_built = true;
    link_relations();
}

// Runs once the string vectors are complete, because growing them could move short strings and
// leave the pointers dangling. Without relations each array holds the null alone.
void XMLMetaData::link_relations()
{
    m_relations.clear();
    m_relationsW.clear();
    for (const std::string& text : m_relation_texts)
        m_relations.push_back(text.c_str());
    for (const std::wstring& text : m_relation_textsW)
        m_relationsW.push_back(text.c_str());
    m_relations.push_back(nullptr);
    m_relationsW.push_back(nullptr);
}

Identifier XMLMetaData::get_id()
{
    return m_identifiers.front();
}

std::wstring XMLMetaData::get_param(const std::wstring&) const
{
    return {};
}

// The array belongs to the object and stays valid until the object is assigned to or destroyed.
const char** XMLMetaData::get_relations(long)
{
    if (!m_document)
        return nullptr;
    if (!m_relations_built)
        build_relations();
    return m_relations.data();
}

const wchar_t** XMLMetaData::get_relationsW(long kind)
{
    if (!m_document)
        return nullptr;
    if (!m_relations_built)
        get_relations(kind);
    return m_relationsW.data();
}

const Identifier* XMLMetaData::get_all_id() const
{
    static const Identifier empty;
    return m_identifiers.empty() ? &empty : m_identifiers.data();
}

}
