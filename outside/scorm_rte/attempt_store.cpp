#include "outside/scorm_rte/attempt_store.h"

#include "scormproxy/locked_file.h"
#include "src/identifier.h"
#include "src/rtl/unicode.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <memory>

namespace scorm_rte {

namespace {

const xmlChar* xml(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

bool named(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, xml(name)) == 0;
}

char hex(unsigned digit)
{
    return "0123456789ABCDEF"[digit & 0xF];
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/// UTF-8 for the file, each character XML cannot hold (and '%') written
/// "%XX", or "%uXXXXXX" above U+00FF.
std::string escaped(const std::wstring& text)
{
    std::wstring kept;
    std::string out;
    auto flush = [&] {
        out += kav::to_utf8(kept);
        kept.clear();
    };
    for (const wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        const bool plain = c != L'%' && code >= 0x20 && code != 0xFFFE && code != 0xFFFF
                           && !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
        if (plain) {
            kept += c;
            continue;
        }
        flush();
        out += '%';
        if (code <= 0xFF) {
            out += hex(code >> 4);
            out += hex(code);
            continue;
        }
        out += 'u';
        for (int shift = 20; shift >= 0; shift -= 4)
            out += hex(code >> shift);
    }
    flush();
    return out;
}

std::wstring unescaped(const std::string& text)
{
    std::wstring out;
    std::string plain;
    auto flush = [&] {
        out += kav::from_utf8(plain);
        plain.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            plain += text[i];
            continue;
        }
        flush();
        const bool wide = i + 1 < text.size() && text[i + 1] == 'u';
        const std::size_t digits = wide ? 6 : 2;
        const std::size_t first = i + (wide ? 2 : 1);
        std::uint32_t code = 0;
        bool good = first + digits <= text.size();
        for (std::size_t k = 0; good && k < digits; ++k) {
            const int digit = hex_value(text[first + k]);
            good = digit >= 0;
            code = code << 4 | static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
        }
        if (!good) {
            out += L'%';
            continue;
        }
        out += static_cast<wchar_t>(code);
        i = first + digits - 1;
    }
    flush();
    return out;
}

std::string attribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, xml(name));
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string content(const xmlNode* node)
{
    xmlChar* value = xmlNodeGetContent(node);
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

using Document = std::shared_ptr<xmlDoc>;

Document new_document()
{
    xmlDoc* document = xmlNewDoc(xml("1.0"));
    xmlDocSetRootElement(document, xmlNewDocNode(document, nullptr, xml("attempts"), nullptr));
    return Document(document, xmlFreeDoc);
}

/// The file as it is now; null when it is too large. bad tells that it could not be parsed.
Document read(const Scorm::LockedFile& file, bool& bad)
{
    bad = false;
    std::string bytes;
    switch (file.read(bytes, AttemptStore::max_size)) {
    case Scorm::LockedFile::Reading::too_large:
        return nullptr;
    case Scorm::LockedFile::Reading::read:
        break;
    case Scorm::LockedFile::Reading::unreadable:
        bad = true;
        return new_document();
    default:
        return new_document();
    }
    if (bytes.empty())
        return new_document();
    xmlDoc* document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
        XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const xmlNode* root = document ? xmlDocGetRootElement(document) : nullptr;
    if (!root || !named(root, "attempts")) {
        if (document)
            xmlFreeDoc(document);
        bad = true;
        return new_document();
    }
    return Document(document, xmlFreeDoc);
}

xmlNode* find_attempt(xmlDoc* document, const std::wstring& learner, const std::wstring& module)
{
    for (xmlNode* node = xmlDocGetRootElement(document)->children; node; node = node->next) {
        if (named(node, "attempt") && unescaped(attribute(node, "learner")) == learner
            && kav::same_module_records(unescaped(attribute(node, "module")), module))
            return node;
    }
    return nullptr;
}

std::vector<std::pair<std::wstring, std::wstring>> pairs(xmlNode* attempt, const char* kind)
{
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (xmlNode* node = attempt->children; node; node = node->next) {
        if (named(node, kind))
            out.emplace_back(unescaped(attribute(node, "name")), unescaped(content(node)));
    }
    return out;
}

void add_pairs(xmlNode* attempt, const char* kind, const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    for (const auto& [name, value] : values) {
        xmlNode* node = xmlNewTextChild(attempt, nullptr, xml(kind), xml(escaped(value).c_str()));
        xmlNewProp(node, xml("name"), xml(escaped(name).c_str()));
    }
}

}

AttemptStore::AttemptStore(std::string path)
    : m_path(std::move(path))
{
}

AttemptStore::Outcome AttemptStore::find(const std::wstring& learner, const std::wstring& module,
    std::optional<SavedAttempt>& out) const
{
    out.reset();
    const Scorm::LockedFile file(m_path);
    bool bad = false;
    const Document document = read(file, bad);
    if (!document)
        return Outcome::too_large;
    xmlNode* node = find_attempt(document.get(), learner, module);
    if (!node)
        return Outcome::done;
    SavedAttempt attempt;
    attempt.learner = learner;
    attempt.module = unescaped(attribute(node, "module"));
    attempt.suspended = attribute(node, "suspended") == "true";
    attempt.total_time = std::strtoull(attribute(node, "total-time").c_str(), nullptr, 10);
    attempt.records = pairs(node, "records");
    attempt.values = pairs(node, "value");
    out = std::move(attempt);
    return Outcome::done;
}

AttemptStore::Outcome AttemptStore::keep(const SavedAttempt& attempt) const
{
    const Scorm::LockedFile file(m_path);
    bool bad = false;
    const Document document = read(file, bad);
    if (!document)
        return Outcome::too_large;
    xmlNode* root = xmlDocGetRootElement(document.get());
    xmlNode* old = find_attempt(document.get(), attempt.learner, attempt.module);
    xmlNode* node = xmlNewDocNode(document.get(), nullptr, xml("attempt"), nullptr);
    if (old) {
        xmlReplaceNode(old, node);
        xmlFreeNode(old);
    } else {
        xmlAddChild(root, node);
    }
    xmlNewProp(node, xml("learner"), xml(escaped(attempt.learner).c_str()));
    xmlNewProp(node, xml("module"), xml(escaped(attempt.module).c_str()));
    xmlNewProp(node, xml("suspended"), xml(attempt.suspended ? "true" : "false"));
    xmlNewProp(node, xml("total-time"), xml(std::to_string(attempt.total_time).c_str()));
    add_pairs(node, "records", attempt.records);
    add_pairs(node, "value", attempt.values);

    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(document.get(), &bytes, &size, "UTF-8", 1);
    if (!bytes)
        return Outcome::failed;
    const std::unique_ptr<xmlChar, void (*)(void*)> owned(bytes, xmlFree);
    if (static_cast<std::size_t>(size) > max_size)
        return Outcome::too_large;
    if (bad && !file.keepAside())
        return Outcome::failed;
    return file.replace(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)) ? Outcome::done
                                                                                              : Outcome::failed;
}

}
