#include "yarro3d/cal3d/xml_forms.h"

#include "yarro3d/core/trace_line.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yarro3d {

namespace {

/// A refusal: the reason goes to the trace and the conversion gives nothing.
struct refused {
    std::string reason;
};

const char* name_of(const xmlNode* node)
{
    return reinterpret_cast<const char*>(node->name);
}

bool named(const xmlNode* node, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(name_of(node), name) == 0;
}

const xmlNode* next_element(const xmlNode* node)
{
    while (node && node->type != XML_ELEMENT_NODE)
        node = node->next;
    return node;
}

std::vector<const xmlNode*> children(const xmlNode* parent, const char* name)
{
    std::vector<const xmlNode*> out;
    for (const xmlNode* child = parent->children; child; child = child->next)
        if (named(child, name))
            out.push_back(child);
    return out;
}

const xmlNode* child(const xmlNode* parent, const char* name)
{
    for (const xmlNode* c = parent->children; c; c = c->next)
        if (named(c, name))
            return c;
    throw refused { std::string("no ") + name + " in " + name_of(parent) };
}

const xmlNode* optional_child(const xmlNode* parent, const char* name)
{
    for (const xmlNode* c = parent->children; c; c = c->next)
        if (named(c, name))
            return c;
    return nullptr;
}

/// The text of an element or an attribute, owned.
std::string text_of(const xmlNode* node)
{
    std::string out;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE && c->content)
            out += reinterpret_cast<const char*>(c->content);
    return out;
}

std::string attribute(const xmlNode* node, const char* name)
{
    const xmlAttr* found = xmlHasProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!found || !found->children || !found->children->content)
        throw refused { std::string("no ") + name + " on " + name_of(node) };
    return reinterpret_cast<const char*>(found->children->content);
}

/// Numbers separated by blanks, exactly count of them.
template <class Number>
std::vector<Number> numbers(std::string_view text, std::size_t count, const char* what)
{
    std::vector<Number> out;
    const char* at = text.data();
    const char* end = at + text.size();
    for (;;) {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n'))
            ++at;
        if (at == end)
            break;
        Number value {};
        const auto [stop, error] = std::from_chars(at, end, value);
        if (error != std::errc() || out.size() == count)
            throw refused { std::string("bad numbers in ") + what };
        out.push_back(value);
        at = stop;
    }
    if (out.size() != count)
        throw refused { std::string("bad numbers in ") + what };
    return out;
}

std::int32_t integer(const std::string& text, const char* what)
{
    return numbers<std::int32_t>(text, 1, what)[0];
}

/// A declared count that must be what the file holds.
void expect_count(const xmlNode* node, const char* attribute_name, std::size_t held)
{
    if (integer(attribute(node, attribute_name), attribute_name) != static_cast<std::int64_t>(held))
        throw refused { std::string(attribute_name) + " of " + name_of(node) + " is not the count held" };
}

class binary_writer {
public:
    void word(std::int32_t value)
    {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8)
            m_bytes.push_back(static_cast<char>(bits >> shift));
    }
    void byte(std::uint8_t value) { m_bytes.push_back(static_cast<char>(value)); }
    void real(float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        word(static_cast<std::int32_t>(bits));
    }
    void reals(const xmlNode* parent, const char* name, std::size_t count)
    {
        for (float value : numbers<float>(text_of(child(parent, name)), count, name))
            real(value);
    }
    void integer_element(const xmlNode* parent, const char* name) { word(integer(text_of(child(parent, name)), name)); }
    /// Length with the NUL, then the bytes and the NUL.
    void name(const std::string& text)
    {
        word(static_cast<std::int32_t>(text.size() + 1));
        m_bytes += text;
        m_bytes.push_back('\0');
    }
    void magic(const char* text)
    {
        m_bytes.append(text, 3);
        m_bytes.push_back('\0');
    }
    std::string take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

/// The root element and the file version: Cal3D 0.11 writes the version on
/// the root, earlier versions in a HEADER element before it (two elements at
/// the top, which is why the file is read inside a wrapping element).
const xmlNode* root_of(const xmlDoc* document, const char* root_name, const char* magic, std::int32_t& version)
{
    const xmlNode* wrapper = next_element(document->children);
    const xmlNode* first = wrapper ? next_element(wrapper->children) : nullptr;
    if (first && next_element(first->next) && !named(first, "HEADER"))
        throw refused { "more than one element at the top" };
    if (named(first, "HEADER")) {
        if (attribute(first, "MAGIC") != magic)
            throw refused { std::string("not an ") + magic + " file" };
        version = integer(attribute(first, "VERSION"), "VERSION");
        first = next_element(first->next);
        if (!named(first, root_name))
            throw refused { std::string("no ") + root_name };
        return first;
    }
    if (!named(first, root_name))
        throw refused { std::string("not an ") + magic + " file" };
    version = integer(attribute(first, "VERSION"), "VERSION");
    return first;
}

/// The root element and its items, whose count the attribute declares; the
/// binary file's magic ("XSF" becomes "CSF") and version are written.
struct top_level {
    const xmlNode* root;
    std::vector<const xmlNode*> items;
};

top_level begin_file(const xmlDoc* document, const char* root_name, const char* magic, const char* item,
    const char* count, binary_writer& out)
{
    std::int32_t version = 0;
    const xmlNode* root = root_of(document, root_name, magic, version);
    std::vector<const xmlNode*> items = children(root, item);
    expect_count(root, count, items.size());
    std::string binary_magic = magic;
    binary_magic[0] = 'C';
    out.magic(binary_magic.c_str());
    out.word(version);
    return { root, std::move(items) };
}

std::string skeleton(const xmlDoc* document)
{
    binary_writer out;
    const std::vector<const xmlNode*> bones = begin_file(document, "SKELETON", "XSF", "BONE", "NUMBONES", out).items;
    out.word(static_cast<std::int32_t>(bones.size()));
    for (std::size_t b = 0; b < bones.size(); ++b) {
        const xmlNode* bone = bones[b];
        if (integer(attribute(bone, "ID"), "ID") != static_cast<std::int64_t>(b))
            throw refused { "bones out of order" };
        out.name(attribute(bone, "NAME"));
        out.reals(bone, "TRANSLATION", 3);
        out.reals(bone, "ROTATION", 4);
        out.reals(bone, "LOCALTRANSLATION", 3);
        out.reals(bone, "LOCALROTATION", 4);
        out.integer_element(bone, "PARENTID");
        const std::vector<const xmlNode*> kids = children(bone, "CHILDID");
        expect_count(bone, "NUMCHILDS", kids.size());
        out.word(static_cast<std::int32_t>(kids.size()));
        for (const xmlNode* kid : kids)
            out.word(integer(text_of(kid), "CHILDID"));
    }
    return out.take();
}

std::string mesh(const xmlDoc* document)
{
    binary_writer out;
    const std::vector<const xmlNode*> submeshes
        = begin_file(document, "MESH", "XMF", "SUBMESH", "NUMSUBMESH", out).items;
    out.word(static_cast<std::int32_t>(submeshes.size()));
    for (const xmlNode* submesh : submeshes) {
        const std::vector<const xmlNode*> vertices = children(submesh, "VERTEX");
        const std::vector<const xmlNode*> springs = children(submesh, "SPRING");
        const std::vector<const xmlNode*> faces = children(submesh, "FACE");
        expect_count(submesh, "NUMVERTICES", vertices.size());
        expect_count(submesh, "NUMSPRINGS", springs.size());
        expect_count(submesh, "NUMFACES", faces.size());
        const std::int32_t maps = integer(attribute(submesh, "NUMTEXCOORDS"), "NUMTEXCOORDS");
        out.word(integer(attribute(submesh, "MATERIAL"), "MATERIAL"));
        out.word(static_cast<std::int32_t>(vertices.size()));
        out.word(static_cast<std::int32_t>(faces.size()));
        out.word(integer(attribute(submesh, "NUMLODSTEPS"), "NUMLODSTEPS"));
        out.word(static_cast<std::int32_t>(springs.size()));
        out.word(maps);
        for (std::size_t v = 0; v < vertices.size(); ++v) {
            const xmlNode* vertex = vertices[v];
            if (integer(attribute(vertex, "ID"), "ID") != static_cast<std::int64_t>(v))
                throw refused { "vertices out of order" };
            out.reals(vertex, "POS", 3);
            out.reals(vertex, "NORM", 3);
            const xmlNode* collapse = optional_child(vertex, "COLLAPSEID");
            const xmlNode* collapses = optional_child(vertex, "COLLAPSECOUNT");
            out.word(collapse ? integer(text_of(collapse), "COLLAPSEID") : -1);
            out.word(collapses ? integer(text_of(collapses), "COLLAPSECOUNT") : 0);
            const std::vector<const xmlNode*> coordinates = children(vertex, "TEXCOORD");
            if (static_cast<std::int64_t>(coordinates.size()) != maps)
                throw refused { "NUMTEXCOORDS is not the count held" };
            for (const xmlNode* coordinate : coordinates)
                for (float value : numbers<float>(text_of(coordinate), 2, "TEXCOORD"))
                    out.real(value);
            const std::vector<const xmlNode*> influences = children(vertex, "INFLUENCE");
            expect_count(vertex, "NUMINFLUENCES", influences.size());
            out.word(static_cast<std::int32_t>(influences.size()));
            for (const xmlNode* influence : influences) {
                out.word(integer(attribute(influence, "ID"), "ID"));
                out.real(numbers<float>(text_of(influence), 1, "INFLUENCE")[0]);
            }
            if (!springs.empty()) {
                const xmlNode* weight = optional_child(vertex, "PHYSIQUE");
                out.real(weight ? numbers<float>(text_of(weight), 1, "PHYSIQUE")[0] : 0.0f);
            }
        }
        for (const xmlNode* spring : springs) {
            for (std::int32_t id : numbers<std::int32_t>(attribute(spring, "VERTEXID"), 2, "SPRING"))
                out.word(id);
            out.real(numbers<float>(attribute(spring, "COEF"), 1, "COEF")[0]);
            out.real(numbers<float>(attribute(spring, "LENGTH"), 1, "LENGTH")[0]);
        }
        for (const xmlNode* face : faces)
            for (std::int32_t id : numbers<std::int32_t>(attribute(face, "VERTEXID"), 3, "FACE"))
                out.word(id);
    }
    return out.take();
}

std::string material(const xmlDoc* document)
{
    binary_writer out;
    const top_level file = begin_file(document, "MATERIAL", "XRF", "MAP", "NUMMAPS", out);
    for (const char* name : { "AMBIENT", "DIFFUSE", "SPECULAR" }) {
        for (std::int32_t value : numbers<std::int32_t>(text_of(child(file.root, name)), 4, name)) {
            if (value < 0 || value > 255)
                throw refused { std::string("a colour channel of ") + name + " past 255" };
            out.byte(static_cast<std::uint8_t>(value));
        }
    }
    out.reals(file.root, "SHININESS", 1);
    out.word(static_cast<std::int32_t>(file.items.size()));
    for (const xmlNode* map : file.items)
        out.name(text_of(map));
    return out.take();
}

std::string animation(const xmlDoc* document)
{
    binary_writer out;
    const top_level file = begin_file(document, "ANIMATION", "XAF", "TRACK", "NUMTRACKS", out);
    out.real(numbers<float>(attribute(file.root, "DURATION"), 1, "DURATION")[0]);
    out.word(static_cast<std::int32_t>(file.items.size()));
    for (const xmlNode* track : file.items) {
        const std::vector<const xmlNode*> keyframes = children(track, "KEYFRAME");
        expect_count(track, "NUMKEYFRAMES", keyframes.size());
        out.word(integer(attribute(track, "BONEID"), "BONEID"));
        out.word(static_cast<std::int32_t>(keyframes.size()));
        for (const xmlNode* keyframe : keyframes) {
            out.real(numbers<float>(attribute(keyframe, "TIME"), 1, "TIME")[0]);
            out.reals(keyframe, "TRANSLATION", 3);
            out.reals(keyframe, "ROTATION", 4);
        }
    }
    return out.take();
}

struct document_deleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

struct reader_deleter {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

constexpr int parse_options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

/// The nodes the tree of the text would hold (each attribute counts as two:
/// itself and its text), counted by libxml2's streaming reader, which keeps
/// only the node it stands on; -1 when the text is not well-formed. Stops
/// counting past the bound.
long long tree_nodes(const std::string& text)
{
    std::unique_ptr<xmlTextReader, reader_deleter> reader(xmlReaderForMemory(text.data(),
        static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)), nullptr, nullptr, parse_options));
    if (!reader)
        return -1;
    long long nodes = 0;
    int result = 0;
    while (nodes <= max_xml_form_nodes && (result = xmlTextReaderRead(reader.get())) == 1) {
        if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_END_ELEMENT)
            continue;
        nodes += 1 + 2LL * std::max(0, xmlTextReaderAttributeCount(reader.get()));
    }
    return result < 0 ? -1 : nodes;
}

} // namespace

bool is_xml_form(const void* buffer, int size)
{
    const auto* text = static_cast<const unsigned char*>(buffer);
    if (!text || size <= 0)
        return false;
    int at = 0;
    // A UTF-8 byte-order mark, then blanks.
    if (size >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF)
        at = 3;
    while (at < size && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at < size && text[at] == '<';
}

std::string binary_from_xml(const void* buffer, int size, cal3d_form form)
{
    if (!is_xml_form(buffer, size))
        return {};
    if (size > max_xml_form_size) {
        trace_line("Cal3D XML file refused: %d bytes, more than %d\n", size, max_xml_form_size);
        return {};
    }
    // The file's elements inside one wrapping element, its XML declaration left out.
    std::string_view body(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
    body.remove_prefix(std::min(body.find('<'), body.size()));
    if (body.starts_with("<?xml")) {
        const std::size_t end = body.find("?>");
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 2);
    }
    std::string wrapped = "<cal3d>";
    wrapped.append(body);
    wrapped += "</cal3d>";
    try {
        // The tree costs far more than the text: its nodes are counted first.
        const long long nodes = tree_nodes(wrapped);
        if (nodes > max_xml_form_nodes)
            throw refused { "more than " + std::to_string(max_xml_form_nodes) + " elements, attributes and texts" };
        if (nodes < 0)
            throw refused { "not well-formed XML" };
        // No network, no entities expanded, no DTD loaded: the file is read as
        // it stands (a document type inside the wrapper is not well-formed).
        std::unique_ptr<xmlDoc, document_deleter> document(xmlReadMemory(wrapped.data(),
            static_cast<int>(std::min<std::size_t>(wrapped.size(), INT_MAX)), nullptr, nullptr, parse_options));
        if (!document)
            throw refused { "not well-formed XML" };
        // A document type could declare entities that grow without bound.
        if (document->intSubset || document->extSubset)
            throw refused { "a document type" };
        switch (form) {
        case cal3d_form::skeleton:
            return skeleton(document.get());
        case cal3d_form::mesh:
            return mesh(document.get());
        case cal3d_form::material:
            return material(document.get());
        case cal3d_form::animation:
            return animation(document.get());
        }
    } catch (const refused& r) {
        trace_line("Cal3D XML file refused: %s\n", r.reason.c_str());
    }
    return {};
}

} // namespace yarro3d
