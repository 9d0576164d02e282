#include "outside/plix/scene_document.h"

#include "src/rtl/unicode.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

namespace plix {

namespace {

constexpr int max_nesting = 16;
constexpr std::size_t max_elements = 10000;
constexpr long max_coordinate = 100000;

/// A fault of the document, with the line it is on.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const xmlNode* node, const std::string& what)
{
    throw Refused("line " + std::to_string(node ? node->line : 0) + ": " + what);
}

std::string name_of(const xmlNode* node)
{
    return reinterpret_cast<const char*>(node->name);
}

class Attributes {
public:
    Attributes(const xmlNode* node, const std::set<std::string>& allowed) : m_node(node)
    {
        for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            const std::string name = reinterpret_cast<const char*>(attribute->name);
            if (attribute->ns || !allowed.count(name))
                refuse(node, "<" + name_of(node) + "> has no attribute \"" + name + "\"");
            xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
            m_values[name] = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(value);
        }
    }

    const std::string* find(const std::string& name) const
    {
        auto found = m_values.find(name);
        return found == m_values.end() ? nullptr : &found->second;
    }

    void number(const std::string& name, long& out, long low, long high) const
    {
        const std::string* text = find(name);
        if (!text)
            return;
        long value = 0;
        const char* end = text->data() + text->size();
        const auto [at, fault] = std::from_chars(text->data(), end, value);
        if (text->empty() || fault != std::errc() || at != end || value < low || value > high)
            bad(name, *text);
        out = value;
    }

    void fraction(const std::string& name, double& out) const
    {
        const std::string* text = find(name);
        if (!text)
            return;
        char* end = nullptr;
        const double value = std::strtod(text->c_str(), &end);
        if (text->empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0))
            bad(name, *text);
        out = value;
    }

    void flag(const std::string& name, bool& out) const
    {
        const std::string* text = find(name);
        if (!text)
            return;
        if (*text == "true" || *text == "1")
            out = true;
        else if (*text == "false" || *text == "0")
            out = false;
        else
            bad(name, *text);
    }

    void colour(const std::string& name, std::optional<SceneColour>& out) const
    {
        const std::string* text = find(name);
        if (!text)
            return;
        if ((text->size() != 7 && text->size() != 9) || (*text)[0] != '#')
            bad(name, *text);
        std::uint8_t channels[4] { 0, 0, 0, 255 };
        for (std::size_t i = 0; i * 2 + 1 < text->size(); ++i) {
            const char* start = text->data() + 1 + i * 2;
            const auto [at, fault] = std::from_chars(start, start + 2, channels[i], 16);
            if (fault != std::errc() || at != start + 2)
                bad(name, *text);
        }
        out = SceneColour { channels[0], channels[1], channels[2], channels[3] };
    }

    void text(const std::string& name, std::wstring& out) const
    {
        if (const std::string* value = find(name))
            out = kav::from_utf8(*value);
    }

private:
    [[noreturn]] void bad(const std::string& name, const std::string& value) const
    {
        refuse(m_node, "bad value \"" + value + "\" of \"" + name + "\"");
    }

    const xmlNode* m_node;
    std::map<std::string, std::string> m_values;
};

const std::set<std::string> placed { "id", "src", "x", "y", "w", "h", "layer", "depth", "opacity", "visible", "idle" };

std::set<std::string> with(std::set<std::string> names, std::initializer_list<const char*> more)
{
    for (const char* name : more)
        names.insert(name);
    return names;
}

void read_placement(const Attributes& a, SceneElement& e)
{
    a.number("x", e.x, -max_coordinate, max_coordinate);
    a.number("y", e.y, -max_coordinate, max_coordinate);
    a.number("w", e.width, 0, max_coordinate);
    a.number("h", e.height, 0, max_coordinate);
    a.number("layer", e.depth, 0, 1000);
    a.number("depth", e.depth, 0, 1000);
    a.fraction("opacity", e.opacity);
    a.flag("visible", e.visible);
    a.flag("idle", e.idle);
}

void read_playback(const Attributes& a, SceneElement& e)
{
    a.flag("play", e.play);
    a.flag("loop", e.loop);
    long volume = e.volume;
    a.number("volume", volume, 0, 100);
    e.volume = static_cast<int>(volume);
}

/// The element's own text: its text and CDATA nodes; an element inside it is refused.
std::wstring inline_text(const xmlNode* node)
{
    std::string text;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content)
                text += reinterpret_cast<const char*>(child->content);
        } else if (child->type == XML_ELEMENT_NODE) {
            refuse(child, "<" + name_of(child) + "> inside <text>; markup goes in a CDATA section");
        }
    }
    return kav::from_utf8(text);
}

class Reader {
public:
    void composition(const xmlNode* node, SceneElement& out, int nesting)
    {
        if (nesting > max_nesting)
            refuse(node, "compositions nested too deep");
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type == XML_TEXT_NODE) {
                for (const xmlChar* c = child->content; c && *c; ++c) {
                    if (!std::strchr(" \t\r\n", *c))
                        refuse(child, "text outside a <text> element");
                }
                continue;
            }
            if (child->type != XML_ELEMENT_NODE)
                continue;
            if (++m_count > max_elements)
                refuse(child, "too many elements");
            out.children.push_back(element(child, nesting));
        }
    }

    SceneElement element(const xmlNode* node, int nesting)
    {
        const std::string name = name_of(node);
        SceneElement e;
        if (node->ns)
            refuse(node, "unknown element <" + name + ">");
        if (name == "composition") {
            const Attributes a(node, { "id" });
            if (const std::string* id = a.find("id"))
                e.id = *id;
            composition(node, e, nesting + 1);
            return e;
        }
        if (name == "image") {
            e.type = type_image;
            const Attributes a(node, placed);
            common(a, e);
            read_placement(a, e);
        } else if (name == "animation") {
            e.type = type_animation;
            const Attributes a(node, with(placed, { "play", "loop" }));
            common(a, e);
            read_placement(a, e);
            read_playback(a, e);
        } else if (name == "video") {
            e.type = type_video;
            const Attributes a(node, with(placed, { "play", "loop", "volume" }));
            common(a, e);
            read_placement(a, e);
            read_playback(a, e);
        } else if (name == "audio") {
            e.type = type_audio;
            const Attributes a(node, { "id", "src", "play", "loop", "volume" });
            common(a, e);
            read_playback(a, e);
        } else if (name == "text") {
            e.type = type_text;
            const Attributes a(node, with(placed, { "plain", "tail", "font", "size", "bold", "italic", "align",
                                                      "colour", "background" }));
            common(a, e);
            read_placement(a, e);
            a.flag("plain", e.plain);
            a.text("tail", e.tail);
            if (const std::string* font = a.find("font"))
                e.font = *font;
            long size = e.size;
            a.number("size", size, 1, 512);
            e.size = static_cast<short>(size);
            a.flag("bold", e.bold);
            a.flag("italic", e.italic);
            if (const std::string* align = a.find("align")) {
                const char* names[] = { "left", "right", "center", "justify" };
                for (long i = 0; i < 4; ++i) {
                    if (*align == names[i])
                        e.align = i + 1;
                }
                if (e.align == 0)
                    refuse(node, "bad value \"" + *align + "\" of \"align\"");
            }
            a.colour("colour", e.colour);
            a.colour("background", e.background);
            e.text = inline_text(node);
            return e;
        } else {
            refuse(node, "unknown element <" + name + ">");
        }
        if (node->children) {
            for (const xmlNode* child = node->children; child; child = child->next) {
                if (child->type == XML_ELEMENT_NODE)
                    refuse(child, "<" + name_of(child) + "> inside <" + name + ">");
            }
        }
        return e;
    }

private:
    static void common(const Attributes& a, SceneElement& e)
    {
        if (const std::string* id = a.find("id"))
            e.id = *id;
        a.text("src", e.source);
    }

    std::size_t m_count = 0;
};

}

std::optional<SceneDocument> read_scene_document(std::string_view bytes, std::string& error)
{
    if (bytes.size() > max_scene_document) {
        error = "document larger than " + std::to_string(max_scene_document) + " bytes";
        return std::nullopt;
    }
    // No network, no external entities, no entity expansion, no DTD.
    const std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> document(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "scene.xml", nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!document) {
        const xmlError* fault = xmlGetLastError();
        error = std::string("not well-formed XML") + (fault && fault->message ? ": " + std::string(fault->message) : "");
        while (!error.empty() && error.back() == '\n')
            error.pop_back();
        return std::nullopt;
    }
    try {
        const xmlNode* root = xmlDocGetRootElement(document.get());
        if (!root || root->ns || name_of(root) != "scene")
            refuse(root, "the root element is not <scene>");
        for (const xmlNode* child = document->children; child; child = child->next) {
            if (child->type == XML_DTD_NODE || child->type == XML_ENTITY_REF_NODE)
                refuse(child, "document type declarations are not read");
        }
        SceneDocument scene;
        const Attributes a(root, { "width", "height", "background" });
        a.number("width", scene.width, 1, 16384);
        a.number("height", scene.height, 1, 16384);
        std::optional<SceneColour> background;
        a.colour("background", background);
        if (background)
            scene.background = *background;
        Reader().composition(root, scene.root, 0);
        return scene;
    } catch (const Refused& fault) {
        error = fault.what();
        return std::nullopt;
    }
}

}
