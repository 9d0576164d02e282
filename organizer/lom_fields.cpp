#include "organizer/lom_fields.h"

#include "organizer/proc_common.h"
#include "organizer/wide_text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace organizer {

namespace {

const std::wstring kSeparator = L"{}";

bool element_named(const xmlNode* node, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* first_child(const xmlNode* parent, const char* name)
{
    for (const xmlNode* node = parent ? parent->children : nullptr; node; node = node->next)
        if (element_named(node, name))
            return node;
    return nullptr;
}

const xmlNode* need_child(const xmlNode* parent, const char* name)
{
    const xmlNode* found = first_child(parent, name);
    if (!found)
        throw LomMissing(std::string("no element ") + name);
    return found;
}

std::vector<const xmlNode*> children(const xmlNode* parent, const char* name = nullptr)
{
    std::vector<const xmlNode*> found;
    for (const xmlNode* node = parent ? parent->children : nullptr; node; node = node->next)
        if (node->type == XML_ELEMENT_NODE && (!name || element_named(node, name)))
            found.push_back(node);
    return found;
}

std::wstring text_of(const xmlNode* node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::wstring text = content ? WideFromAnsi(reinterpret_cast<const char*>(content)) : std::wstring();
    xmlFree(content);
    return text;
}

std::string prefix_of(const xmlNode* node)
{
    return node && node->ns && node->ns->prefix ? reinterpret_cast<const char*>(node->ns->prefix) : std::string();
}

/// The attribute by its qualified name ("language", "k:language"); throws when absent.
std::wstring attribute(const xmlNode* node, const std::string& qualified)
{
    for (const xmlAttr* property = node->properties; property; property = property->next) {
        std::string name;
        if (property->ns && property->ns->prefix)
            name = std::string(reinterpret_cast<const char*>(property->ns->prefix)) + ":";
        name += reinterpret_cast<const char*>(property->name);
        if (name == qualified) {
            xmlChar* value = xmlNodeListGetString(node->doc, property->children, 1);
            std::wstring text = value ? WideFromAnsi(reinterpret_cast<const char*>(value)) : std::wstring();
            xmlFree(value);
            return text;
        }
    }
    throw LomMissing("no attribute " + qualified);
}

std::wstring markup_of(const xmlNode* node)
{
    xmlBuffer* buffer = xmlBufferCreate();
    if (!buffer)
        throw LomMissing("no memory");
    xmlNodeDump(buffer, node->doc, const_cast<xmlNode*>(node), 0, 0);
    std::wstring text = WideFromAnsi(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
    xmlBufferFree(buffer);
    return text;
}

/// A whole decimal number (digits only, at most 18 of them).
bool whole_number(const std::wstring& text, long long& value)
{
    if (text.empty() || text.size() > 18
        || !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return false;
    value = std::stoll(text);
    return true;
}

/// The string of a language-tagged element: the last child of the language,
/// else the last "ru" one, else the first child. Throws when a child lacks the attribute.
const xmlNode* choose_string(const xmlNode* element, const std::string& attribute_name, const std::wstring& language)
{
    const std::vector<const xmlNode*> strings = children(element);
    if (strings.empty())
        throw LomMissing("no language string");
    const xmlNode* wanted = nullptr;
    const xmlNode* russian = nullptr;
    for (const xmlNode* node : strings) {
        const std::wstring tag = attribute(node, attribute_name);
        if (tag == language)
            wanted = node;
        if (tag == L"ru")
            russian = node;
    }
    return wanted ? wanted : russian ? russian : strings.front();
}

}

std::unique_ptr<LomDocument> LomDocument::Parse(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > kMaxLomRecordBytes)
        return nullptr;
    xmlDoc* document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document)
        return nullptr;
    return std::unique_ptr<LomDocument>(new LomDocument(document));
}

LomDocument::LomDocument(_xmlDoc* document) : m_document(document) { }

LomDocument::~LomDocument()
{
    xmlFreeDoc(m_document);
}

const xmlNode* LomDocument::Find(const std::wstring& path) const
{
    // From the document node: its first child of the first name is the root.
    const xmlNode* node = reinterpret_cast<const xmlNode*>(m_document);
    std::wstring rest = path;
    while (!rest.empty()) {
        const std::wstring name = TextBefore(kSeparator, rest);
        rest = TextAfter(kSeparator, rest);
        node = need_child(node, AnsiFromWide(name).c_str());
    }
    return node;
}

std::wstring LomDocument::FindLomPath(const std::wstring& path) const
{
    return text_of(Find(path));
}

std::vector<std::wstring> LomDocument::LanguageLines(const std::wstring& path) const
{
    std::vector<std::wstring> lines;
    for (const xmlNode* child : children(Find(path))) {
        const std::string prefix = prefix_of(child);
        std::wstring language;
        try {
            language = attribute(child, prefix.empty() ? "language" : prefix + ":language");
        } catch (const LomMissing&) {
            // Prefixed elements usually carry the plain attribute.
            if (prefix.empty())
                throw;
            language = attribute(child, "language");
        }
        lines.push_back(language + L" : " + text_of(child));
        lines.emplace_back();
    }
    return lines;
}

std::vector<std::wstring> LomDocument::ChildTexts(const std::wstring& path, const char* name) const
{
    std::vector<std::wstring> texts;
    for (const xmlNode* child : children(Find(path), name))
        texts.push_back(text_of(child));
    return texts;
}

std::vector<std::wstring> LomDocument::ChildValues(const std::wstring& path, const char* name,
    const LomTranslate& translate) const
{
    std::vector<std::wstring> values;
    for (const xmlNode* child : children(Find(path), name))
        values.push_back(translate(text_of(need_child(child, "value"))));
    return values;
}

std::vector<std::wstring> LomDocument::Contributions(const std::wstring& category, const LomTranslate& translate) const
{
    std::vector<std::wstring> lines;
    for (const xmlNode* contribution : children(Find(category), "contribute")) {
        lines.push_back(translate(text_of(need_child(need_child(contribution, "role"), "value"))));
        for (const xmlNode* entity : children(contribution, "entity")) {
            lines.push_back(markup_of(entity));
            lines.emplace_back();
        }
    }
    return lines;
}

std::wstring LomDocument::LatestDate(const std::wstring& category) const
{
    std::wstring latest = L"0";
    long long latest_value = 0;
    for (const xmlNode* contribution : children(Find(category), "contribute")) {
        for (const xmlNode* date : children(contribution, "date")) {
            const std::wstring text = text_of(need_child(date, "dateTime"));
            long long value = 0;
            if (whole_number(text, value) && value > latest_value) {
                latest = text;
                latest_value = value;
            }
        }
    }
    return latest;
}

std::wstring LomDocument::Markup(const std::wstring& path) const
{
    try {
        return markup_of(Find(path));
    } catch (const LomMissing&) {
        return {};
    }
}

std::vector<LomClassificationRow> LomDocument::Classifications(const std::wstring& language,
    const LomTranslate& translate) const
{
    const xmlNode* lom = need_child(reinterpret_cast<const xmlNode*>(m_document), "lom");
    std::vector<LomClassificationRow> rows(1);
    std::size_t row = 0;
    const auto pass = [&](bool prefixed) {
        for (const xmlNode* classification : children(lom, "classification")) {
            ++row;
            if (rows.size() <= row)
                rows.resize(row + 1);
            LomClassificationRow& cells = rows[row];
            cells[0] = translate(text_of(need_child(need_child(classification, "purpose"), "value")));
            const xmlNode* path = need_child(classification, "taxonPath");
            const xmlNode* source = need_child(path, "source");
            const xmlNode* taxon = need_child(path, "taxon");
            const xmlNode* entry = need_child(taxon, "entry");
            const std::string source_name = prefixed ? prefix_of(source) + ":language" : "language";
            const std::string entry_name = prefixed ? prefix_of(entry) + ":language" : "language";
            cells[1] = translate(text_of(choose_string(source, source_name, language)));
            cells[2] = translate(text_of(need_child(taxon, "id")));
            cells[3] = translate(text_of(choose_string(entry, entry_name, language)));
        }
    };
    try {
        pass(false);
    } catch (const LomMissing&) {
        pass(true);
    }
    return rows;
}

std::string DeclaredEncoding(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return "UTF-8";
    if (bytes.starts_with("\xFF\xFE"))
        return "UTF-16LE";
    if (bytes.starts_with("\xFE\xFF"))
        return "UTF-16BE";
    if (!bytes.starts_with("<?xml"))
        return {};
    const std::string_view declaration = bytes.substr(0, std::min(bytes.find("?>"), std::size_t { 200 }));
    const std::size_t key = declaration.find("encoding");
    if (key == std::string_view::npos)
        return {};
    std::size_t quote = declaration.find_first_of("\"'", key);
    if (quote == std::string_view::npos)
        return {};
    const std::size_t end = declaration.find(declaration[quote], quote + 1);
    if (end == std::string_view::npos)
        return {};
    return std::string(declaration.substr(quote + 1, end - quote - 1));
}

}
