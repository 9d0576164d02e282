/*
 * Picks one description text out of an XML LOM record. The record is parsed into a libxml tree,
 * the path lom, general, description is followed by element name, and one of the element children
 * found there is chosen by its language attribute. Record problems give an empty optional, while a
 * chosen element without text gives an empty string.
 */
#include "organizer/description.h"

#include "organizer/wide_text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <vector>

namespace organizer {

namespace {

// A LOM record is a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxRecordBytes = 16 << 20;

bool named(const xmlNode* node, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// A null parent gives null, so lookups can be chained and tested once at the end.
const xmlNode* child(const xmlNode* parent, const char* name)
{
    for (const xmlNode* node = parent ? parent->children : nullptr; node; node = node->next)
        if (named(node, name))
            return node;
    return nullptr;
}

std::wstring language_of(const xmlNode* node)
{
    xmlChar* value = xmlGetProp(node, BAD_CAST "language");
    std::wstring text = value ? WideFromAnsi(reinterpret_cast<const char*>(value)) : std::wstring();
    xmlFree(value);
    return text;
}

}

std::optional<std::wstring> ChooseDescription(std::string_view record, const std::wstring& language)
{
    // The size limit also keeps the cast to int below in range.
    if (record.empty() || record.size() > kMaxRecordBytes)
        return std::nullopt;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
        xmlReadMemory(record.data(), static_cast<int>(record.size()), nullptr, nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!document)
        return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(document.get());
    const xmlNode* description = named(root, "lom") ? child(child(root, "general"), "description") : nullptr;
    if (!description)
        return std::nullopt;
    std::vector<const xmlNode*> strings;
    for (const xmlNode* node = description->children; node; node = node->next)
        if (node->type == XML_ELEMENT_NODE)
            strings.push_back(node);
    if (strings.empty())
        return std::nullopt;
    const xmlNode* chosen = nullptr;
    // Asked for "de" with strings "fr" and "en", the first two rounds find nothing and the third
    // picks "en". Among duplicates the earliest wins.
    for (const std::wstring& wanted : { language, std::wstring(L"ru"), std::wstring(L"en") }) {
        for (const xmlNode* node : strings)
            if (!chosen && language_of(node) == wanted)
                chosen = node;
        if (chosen)
            break;
    }
    if (!chosen)
        chosen = strings.front();
    // libxml returns an allocated copy, which must be freed after conversion.
    xmlChar* text = xmlNodeGetContent(chosen);
    std::wstring result = text ? WideFromAnsi(reinterpret_cast<const char*>(text)) : std::wstring();
    xmlFree(text);
    return result;
}

}
