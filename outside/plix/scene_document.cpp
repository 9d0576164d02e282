/*
 * Turns the bytes of a scene XML file into a SceneDocument, or into an error text when something
 * in it is not accepted. libxml2 parses the bytes first; a Reader then walks the node tree and
 * copies each element into a tree of SceneElement values, checking attributes through Attributes
 * as it goes. Once that tree is complete, References checks that the ids named in it lead to
 * elements of the right type. The reading helpers fail by throwing Refused, which
 * read_scene_document catches and reports, so no partly read scene reaches the caller.
 */
#include "outside/plix/scene_document.h"

#include "src/rtl/unicode.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <stdexcept>

namespace plix {

namespace {

// Bounds the recursion of Reader::composition, and with it the depth of the tree that References
// later walks recursively. The root is level 0, so 16 levels below it are accepted and the 17th is
// refused.
constexpr int max_nesting = 16;
constexpr std::size_t max_elements = 10000;
// Limits x and y on both sides of zero, and w and h from above; a width or height of 0 is
// accepted.
constexpr long max_coordinate = 100000;
// Applies to each coordinate of a position or target separately, not to the length of the vector.
constexpr double max_distance = 1e6;
/// A movie's rate: the player turns a panorama by the rate each frame, so
/// more than 16 degrees a frame is no longer a view anyone follows.
constexpr double max_rate = 16.0;

/// A fault of the document, with the line it is on.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Never returns, so a caller needs no else or return after a failed check: the assignment that
// follows it is reached only with a good value. A new check should fail this way too, because
// read_scene_document catches nothing but Refused.
[[noreturn]] void refuse(const xmlNode* node, const std::string& what)
{
    throw Refused("line " + std::to_string(node ? node->line : 0) + ": " + what);
}

// Gives the local name without a namespace prefix, which is why callers test ns separately: a
// prefixed image element would otherwise pass as a plain one. Check the node type first, since
// libxml2 names text nodes "text", the same as a real <text> element.
std::string name_of(const xmlNode* node)
{
    return reinterpret_cast<const char*>(node->name);
}

// The attributes of one element, checked against the names allowed for it and then read by type.
// Each reader leaves its output untouched when the attribute is absent, so the default already in
// the field stands; a value that is present but malformed throws. Callers can therefore read an
// attribute without first asking whether it exists.
class Attributes {
public:
    // Refuses an unknown or namespaced attribute at once, so a misspelt name is an error and not a
    // silently kept default. The allowed set is used only during construction, so passing a
    // temporary is fine.
    Attributes(const xmlNode* node, const std::set<std::string>& allowed) : m_node(node)
    {
        for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            const std::string name = reinterpret_cast<const char*>(attribute->name);
            if (attribute->ns || !allowed.count(name))
                refuse(node, "<" + name_of(node) + "> has no attribute \"" + name + "\"");
            // The string returned belongs to the caller and must be released with xmlFree after it
            // is copied. It is null for an empty attribute, which is stored as an empty string and
            // so still counts as present.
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
        // The whole text must be one decimal number: from_chars skips no leading space and takes
        // no plus sign, and the comparison with end refuses trailing characters, so "+12", " 12"
        // and "12px" all fail. A number too large for long comes back as a fault. Both low and
        // high are accepted values.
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
        // The range is tested as a negated "inside" condition because strtod also reads "nan", for
        // which each comparison is false; testing for below 0 or above 1 would let it through. The
        // end check refuses leftovers such as "0.5x".
        if (text->empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0))
            bad(name, *text);
        out = value;
    }

    void flag(const std::string& name, bool& out) const
    {
        const std::string* text = find(name);
        if (!text)
            return;
        // Only these four spellings are known, in lower case; "True" or an empty value is refused.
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
        // Accepts a hash sign with six or eight hex digits.
        if ((text->size() != 7 && text->size() != 9) || (*text)[0] != '#')
            bad(name, *text);
        // Alpha starts at 255 so that the six-digit form is opaque. "#ff8000" has 7 characters, so
        // the loop runs for i = 0, 1 and 2 and gives 255, 128, 0, 255; with 9 characters a fourth
        // round overwrites the alpha.
        std::uint8_t channels[4] { 0, 0, 0, 255 };
        for (std::size_t i = 0; i * 2 + 1 < text->size(); ++i) {
            const char* start = text->data() + 1 + i * 2;
            const auto [at, fault] = std::from_chars(start, start + 2, channels[i], 16);
            if (fault != std::errc() || at != start + 2)
                bad(name, *text);
        }
        out = SceneColour { channels[0], channels[1], channels[2], channels[3] };
    }

    /// Numbers separated by white space, each finite and within the bound.
    void reals(const std::string& name, double* out, std::size_t count, double bound) const
    {
        const std::string* text = find(name);
        if (!text)
            return;
        const char* at = text->data();
        const char* end = at + text->size();
        for (std::size_t i = 0; i < count; ++i) {
            while (at < end && (*at == ' ' || *at == '\t'))
                ++at;
            double value = 0.0;
            const auto [next, fault] = std::from_chars(at, end, value);
            // from_chars reads "inf" and "nan" as well; the negated range test refuses both. Too
            // few numbers also end here: for "1 2" with a count of 3, the third round starts at
            // the end of the text and finds nothing to read.
            if (fault != std::errc() || !(value >= -bound && value <= bound))
                bad(name, *text);
            out[i] = value;
            at = next;
        }
        while (at < end && (*at == ' ' || *at == '\t'))
            ++at;
        // Anything left after the last expected number is refused, so "1 2 3 4" fails where three
        // are wanted.
        if (at != end)
            bad(name, *text);
    }

    void vector(const std::string& name, std::optional<SceneVector>& out) const
    {
        if (!find(name))
            return;
        // A local array takes the numbers because the output is optional: it must stay empty when
        // the attribute is absent and be set only after all three have passed.
        double v[3] {};
        reals(name, v, 3, max_distance);
        out = SceneVector { v[0], v[1], v[2] };
    }

    /// A quaternion; it is normalised, and one of length 0 is refused.
    void rotation(const std::string& name, std::optional<SceneRotation>& out) const
    {
        if (!find(name))
            return;
        double q[4] {};
        reals(name, q, 4, 1e3);
        // Dividing by the length makes a unit quaternion, so the document may give any multiple of
        // it: "3 0 0 4" has length 5 and becomes 0.6, 0, 0, 0.8. A length near 0 has no direction
        // to keep and would make the division blow up, hence the check before it.
        const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        if (!(length > 1e-9))
            bad(name, *find(name));
        out = SceneRotation { q[0] / length, q[1] / length, q[2] / length, q[3] / length };
    }

    /// A size: one number for all three axes, or three; each above 0.
    void scale(const std::string& name, std::optional<SceneVector>& out) const
    {
        const std::string* text = find(name);
        if (!text)
            return;
        double v[3] {};
        // White space anywhere in the text selects the three-number form. "2" becomes 2, 2, 2 and
        // "1 2 3" is taken per axis, while "1 2" is refused by reals.
        if (text->find_first_of(" \t") == std::string::npos) {
            reals(name, v, 1, 1e4);
            v[1] = v[2] = v[0];
        } else {
            reals(name, v, 3, 1e4);
        }
        // reals uses a bound that is symmetric about zero, so zero and negative sizes pass it and
        // have to be refused here.
        for (double value : v) {
            if (!(value > 0.0))
                bad(name, *text);
        }
        out = SceneVector { v[0], v[1], v[2] };
    }

    // Keeps the bytes as UTF-8, as ids and references to ids are compared; text() converts to wide
    // characters instead.
    void word(const std::string& name, std::string& out) const
    {
        if (const std::string* value = find(name))
            out = *value;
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

    // Not owned, and used only to give the line of a bad value. The parsed document must outlive
    // this object.
    const xmlNode* m_node;
    std::map<std::string, std::string> m_values;
};

const std::set<std::string> placed { "id", "src", "x", "y", "w", "h", "layer", "depth", "opacity", "visible", "idle" };

// Takes the base set by value, so the shared sets such as placed are copied and stay unchanged.
std::set<std::string> with(std::set<std::string> names, std::initializer_list<const char*> more)
{
    for (const char* name : more)
        names.insert(name);
    return names;
}

// Serves elements with different sets of allowed attributes. <viewport> does not allow "idle", for
// example; the constructor of Attributes has already refused it there, so the read below finds
// nothing and changes nothing.
void read_placement(const Attributes& a, SceneElement& e)
{
    a.number("x", e.x, -max_coordinate, max_coordinate);
    a.number("y", e.y, -max_coordinate, max_coordinate);
    a.number("w", e.width, 0, max_coordinate);
    a.number("h", e.height, 0, max_coordinate);
    a.number("layer", e.depth, 0, 1000);
    // Writes the same field as "layer" above, so when an element gives both, the value of "depth"
    // is the one kept.
    a.number("depth", e.depth, 0, 1000);
    a.fraction("opacity", e.opacity);
    a.flag("visible", e.visible);
    a.flag("idle", e.idle);
}

void read_playback(const Attributes& a, SceneElement& e)
{
    a.flag("play", e.play);
    a.flag("loop", e.loop);
    // number() writes a long, so the current volume goes through a local. Starting from the
    // field's own value keeps the default when "volume" is absent or, as for <animation>, not
    // allowed.
    long volume = e.volume;
    a.number("volume", volume, 0, 100);
    e.volume = static_cast<int>(volume);
}

/// The element's own text: its text and CDATA nodes; an element inside it is refused.
std::wstring inline_text(const xmlNode* node)
{
    // Pieces are joined in document order and nothing is trimmed, so indentation and line breaks
    // inside <text> become part of the text. Comments between the pieces are skipped.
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

/// Refuses a text node that holds more than white space; other nodes pass.
void white_space_only(const xmlNode* node)
{
    if (node->type != XML_TEXT_NODE && node->type != XML_CDATA_SECTION_NODE)
        return;
    // The loop must stop at the terminator itself, because strchr given a zero character finds the
    // end of its search string and would report a match.
    for (const xmlChar* c = node->content; c && *c; ++c) {
        if (!std::strchr(" \t\r\n", *c))
            refuse(node, "text outside a <text> element");
    }
}

/// Where an element stands: which elements it may hold.
enum class Within { composition, scene3d, object3d, character };

const std::set<std::string> placed3d { "id", "src", "position", "scale", "rotation", "visible" };

// Builds the element tree for one document. composition() walks the children of a node and hands
// each one to element() for the flat kinds or to inside_3d() for the 3D kinds; those call
// composition() again for kinds that hold others. Use a new Reader for each document, since the
// element count runs through the whole walk.
class Reader {
public:
    void composition(const xmlNode* node, SceneElement& out, int nesting, Within within = Within::composition)
    {
        if (nesting > max_nesting)
            refuse(node, "compositions nested too deep");
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type == XML_TEXT_NODE) {
                white_space_only(child);
                continue;
            }
            if (child->type != XML_ELEMENT_NODE)
                continue;
            // Counted before the element is read, and across all levels, so the limit is for the
            // whole document: 10000 elements pass and the next one is refused.
            if (++m_count > max_elements)
                refuse(child, "too many elements");
            if (child->ns)
                refuse(child, "unknown element <" + name_of(child) + ">");
            // element() returns a value to append, but inside_3d() gets the parent itself, because
            // a <material>, <idle> or <say> goes into a list of its own there and not among the
            // children.
            if (within == Within::composition)
                out.children.push_back(element(child, nesting));
            else
                inside_3d(child, out, within);
        }
    }

    // Reads one flat element. The kinds that hold something return from their own branch after
    // reading their content; the others fall through to empty() at the end, so a new kind that may
    // hold content must return early as well. The caller has already refused namespaced elements.
    SceneElement element(const xmlNode* node, int nesting)
    {
        const std::string name = name_of(node);
        SceneElement e;
        if (name == "composition") {
            const Attributes a(node, { "id" });
            if (const std::string* id = a.find("id"))
                e.id = *id;
            composition(node, e, nesting + 1);
            return e;
        }
        if (name == "scene3d") {
            e.type = type_scene3d;
            const Attributes a(node, { "id" });
            a.word("id", e.id);
            // A 3D scene counts as a level of nesting like a composition, but its children are
            // read by the 3D rules.
            composition(node, e, nesting + 1, Within::scene3d);
            return e;
        }
        if (name == "image") {
            e.type = type_image;
            const Attributes a(node, placed);
            common(a, e);
            read_placement(a, e);
            plugins(node, e);
            return e;
        } else if (name == "viewport") {
            e.type = type_viewport;
            const Attributes a(node, { "id", "camera", "x", "y", "w", "h", "layer", "depth", "opacity", "visible" });
            a.word("id", e.id);
            a.word("camera", e.camera);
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
                                                      "colour", "background", "shows" }));
            common(a, e);
            read_placement(a, e);
            a.flag("plain", e.plain);
            a.text("tail", e.tail);
            std::wstring shows;
            a.text("shows", shows);
            e.shows = kav::to_utf8(shows);
            read_style(node, a, e);
            e.text = inline_text(node);
            return e;
        } else if (name == "browser") {
            e.type = type_browser;
            const Attributes a(node, placed);
            common(a, e);
            read_placement(a, e);
        } else if (name == "edit") {
            e.type = type_edit;
            const Attributes a(node, with(placed, { "value", "single", "font", "size", "bold", "italic", "align",
                                                      "colour", "background" }));
            common(a, e);
            read_placement(a, e);
            a.text("value", e.value);
            // The length is taken after the conversion, so it counts wide characters and not UTF-8
            // bytes.
            if (e.value.size() > max_field_text)
                refuse(node, "the value is longer than " + std::to_string(max_field_text) + " characters");
            a.flag("single", e.one_line);
            read_style(node, a, e);
        } else if (name == "flash") {
            e.type = type_flash;
            const Attributes a(node, with(placed, { "play", "loop" }));
            common(a, e);
            read_placement(a, e);
            read_playback(a, e);
        } else if (name == "movie") {
            e.type = type_movie;
            const Attributes a(node, with(placed, { "play", "loop", "volume", "rate" }));
            common(a, e);
            read_placement(a, e);
            read_playback(a, e);
            if (a.find("rate"))
                a.reals("rate", &e.rate, 1, max_rate);
            // reals accepts anything from -16 to 16, so a rate of "-1" gets past it and is refused
            // here; 0 is accepted.
            if (e.rate < 0.0)
                refuse(node, "bad value \"" + *a.find("rate") + "\" of \"rate\"");
                } else {
            refuse(node, "unknown element <" + name + ">");
        }
        empty(node);
        return e;
    }

private:
    /// The content plug-ins an <image> holds: its only elements.
    void plugins(const xmlNode* node, SceneElement& out)
    {
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) {
                white_space_only(child);
                continue;
            }
            // Plug-ins are not walked by composition(), so they are added to the document's
            // element count here.
            if (++m_count > max_elements)
                refuse(child, "too many elements");
            if (child->ns || name_of(child) != "plugin")
                refuse(child, "<" + name_of(child) + "> inside <" + name_of(node) + ">");
            SceneElement e;
            e.type = type_plugin;
            const Attributes a(child, { "id", "src", "text" });
            common(a, e);
            a.text("text", e.text);
            if (e.text.size() > max_field_text)
                refuse(child, "the text is longer than " + std::to_string(max_field_text) + " characters");
            // A plug-in is the one element that must have a "src"; elsewhere common() leaves the
            // source as it was when the attribute is missing.
            if (e.source.empty())
                refuse(child, "<plugin> names no library");
            empty(child);
            out.children.push_back(std::move(e));
        }
    }

    /// The look of a text or an edit field.
    static void read_style(const xmlNode* node, const Attributes& a, SceneElement& e)
    {
        if (const std::string* font = a.find("font"))
            e.font = *font;
        // The field is a short while number() writes a long; the upper limit of 512 keeps the cast
        // back from losing anything.
        long size = e.size;
        a.number("size", size, 1, 512);
        e.size = static_cast<short>(size);
        a.flag("bold", e.bold);
        a.flag("italic", e.italic);
        if (const std::string* align = a.find("align")) {
            const char* names[] = { "left", "right", "center", "justify" };
            for (long i = 0; i < 4; ++i) {
                // The stored value is the position in the list plus one, so "left" is 1 and
                // "center" is 3. That leaves 0 to mean that no name matched, which the check after
                // the loop relies on.
                if (*align == names[i])
                    e.align = i + 1;
            }
            if (e.align == 0)
                refuse(node, "bad value \"" + *align + "\" of \"align\"");
        }
        a.colour("colour", e.colour);
        a.colour("background", e.background);
    }

    /// An element inside a <scene3d>, an <object3d> or a <character>.
    void inside_3d(const xmlNode* node, SceneElement& out, Within within)
    {
        const std::string name = name_of(node);
        if (name == "material" && (within == Within::object3d || within == Within::character)) {
            const Attributes a(node, { "submesh", "diffuse", "ambient", "specular", "emissive", "power", "map" });
            SceneMaterial m;
            a.number("submesh", m.submesh, 0, 255);
            std::optional<SceneColour> colour;
            for (auto [key, field] : { std::pair { "diffuse", &m.diffuse }, std::pair { "ambient", &m.ambient },
                     std::pair { "specular", &m.specular }, std::pair { "emissive", &m.emissive } }) {
                // colour() leaves its output alone when the attribute is absent, so without this
                // reset a material with only "diffuse" would get the same colour as ambient,
                // specular and emissive too.
                colour.reset();
                a.colour(key, colour);
                if (colour)
                    *field = *colour;
            }
            if (a.find("power"))
                a.reals("power", &m.power, 1, 1e4);
            a.word("map", m.map);
            empty(node);
            out.materials.push_back(m);
            return;
        }
        if (within == Within::character && name == "idle") {
            const Attributes a(node, { "motion", "interval", "weight" });
            SceneIdle idle;
            a.word("motion", idle.motion);
            a.number("interval", idle.interval, 0, 3600000);
            a.number("weight", idle.weight, 0, 1000000);
            if (idle.motion.empty())
                refuse(node, "<idle> names no motion");
            empty(node);
            out.idle_motions.push_back(idle);
            return;
        }
        if (within == Within::character && name == "say") {
            const Attributes a(node, { "audio", "delay", "on" });
            SceneSay say;
            a.word("audio", say.audio);
            a.number("delay", say.delay, 0, 3600000);
            // "start" is accepted but changes nothing, so it means the same as leaving the
            // attribute out.
            if (const std::string* on = a.find("on")) {
                if (*on == "click")
                    say.on_click = true;
                else if (*on != "start")
                    refuse(node, "bad value \"" + *on + "\" of \"on\"");
            }
            if (say.audio.empty())
                refuse(node, "<say> names no audio");
            empty(node);
            out.lines.push_back(say);
            return;
        }
        SceneElement e;
        Within holds = Within::scene3d;
        if (name == "motion" && within != Within::object3d) {
            e.type = type_motion;
            const Attributes a(node, { "id", "src", "name", "duration" });
            common(a, e);
            a.word("name", e.name);
            a.number("duration", e.duration, 1, 3600000);
        } else if (name == "visemes" && within == Within::character) {
            e.type = type_visemes;
            const Attributes a(node, { "id", "src" });
            common(a, e);
        } else if (within != Within::scene3d) {
            // Past this point only a direct child of <scene3d> is possible. An <object3d>
            // therefore holds nothing but materials, and a <character> adds idles, lines, motions
            // and visemes.
            refuse(node, "<" + name + "> inside <" + name_of(node->parent) + ">");
        } else if (name == "lights" || name == "path") {
            e.type = name == "lights" ? type_lights : type_path;
            const Attributes a(node, { "id", "src" });
            common(a, e);
        } else if (name == "camera") {
            e.type = type_camera;
            const Attributes a(node, { "id", "src", "position", "target", "fov" });
            common(a, e);
            a.vector("position", e.position);
            a.vector("target", e.target);
            if (a.find("fov")) {
                // The local is copied only when "fov" is present, because its starting 0 lies
                // outside the accepted range of 1 to 179.
                long fov = 0;
                a.number("fov", fov, 1, 179);
                e.fov = fov;
            }
        } else if (name == "object3d" || name == "group" || name == "character") {
            e.type = name == "object3d" ? type_object3d : name == "group" ? type_group3d : type_character;
            std::set<std::string> allowed = placed3d;
            if (name != "group")
                allowed = with(allowed, { "shadow", "motion" });
            if (name == "character")
                allowed = with(allowed, { "talk", "path" });
            // The set built above decides what each kind may carry. The reads below can then be
            // the same for all three: an <object3d> with "talk" or "path" has already been refused
            // here, and without them those reads do nothing.
            const Attributes a(node, allowed);
            common(a, e);
            a.vector("position", e.position);
            a.scale("scale", e.scale);
            a.rotation("rotation", e.rotation);
            a.flag("visible", e.visible);
            a.word("shadow", e.shadow);
            a.word("motion", e.motion);
            a.word("talk", e.talk);
            a.word("path", e.path);
            holds = name == "object3d" ? Within::object3d : name == "character" ? Within::character : Within::scene3d;
            if (name != "group") {
                // The nesting starts again at 0, which cannot lead to endless recursion: with
                // these rules the content can hold no further <object3d> or <character>. The
                // element is moved into its parent only after its own content has been read.
                composition(node, e, 0, holds);
                out.children.push_back(std::move(e));
                return;
            }
        } else {
            refuse(node, "unknown element <" + name + ">");
        }
        empty(node);
        out.children.push_back(std::move(e));
    }

    /// An element that holds nothing: no elements, and text that is only white space.
    static void empty(const xmlNode* node)
    {
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE)
                refuse(child, "<" + name_of(child) + "> inside <" + name_of(node) + ">");
            white_space_only(child);
        }
    }

    // The id stays UTF-8 while the source is converted to wide characters. Neither is required
    // here; a kind that needs one checks it itself.
    static void common(const Attributes& a, SceneElement& e)
    {
        if (const std::string* id = a.find("id"))
            e.id = *id;
        a.text("src", e.source);
    }

    std::size_t m_count = 0;
};

/// Checks that every id an element names belongs to an element of the kind it
/// must have; the first element with an id is the one named.
class References {
public:
    // The ids of the whole tree are gathered before anything is checked, so an element may name
    // one that comes later in the document.
    explicit References(const SceneElement& root) { collect(root); }

    void check(const SceneElement& e) const
    {
        need(e, "camera", e.camera, type_camera, nullptr);
        need(e, "shadow", e.shadow, type_lights, nullptr);
        need(e, "motion", e.motion, type_motion, nullptr);
        need(e, "path", e.path, type_path, nullptr);
        // "talk" and the idle motions must be children of the element itself, which the last
        // argument asks for; the references above may point anywhere in the document.
        need(e, "talk", e.talk, type_motion, &e);
        for (const SceneIdle& idle : e.idle_motions)
            need(e, "idle", idle.motion, type_motion, &e);
        for (const SceneSay& say : e.lines)
            need(e, "say", say.audio, type_audio, nullptr);
        for (const SceneMaterial& material : e.materials)
            need(e, "map", material.map, type_image, nullptr);
        for (const SceneElement& child : e.children)
            check(child);
    }

private:
    void collect(const SceneElement& e)
    {
        // emplace keeps the first entry, in document order with a parent before its children.
        // Duplicate ids are not refused, but a later one cannot be named: if an image "a" comes
        // before a motion "a", then motion="a" finds the image and fails on its type.
        if (!e.id.empty())
            m_ids.emplace(e.id, e.type);
        for (const SceneElement& child : e.children)
            collect(child);
    }

    /// within: the element whose own children the id must name.
    void need(const SceneElement& e, const char* what, const std::string& id, std::uint16_t type,
        const SceneElement* within) const
    {
        // An empty id means that the element names nothing, which is allowed.
        if (id.empty())
            return;
        bool found = false;
        if (within) {
            // Looks at direct children only and accepts any one with both the id and the type, so
            // an earlier child of another type with the same id does not stand in the way, unlike
            // in the search through the map.
            for (const SceneElement& child : within->children)
                found = found || (child.id == id && child.type == type);
        } else {
            const auto at = m_ids.find(id);
            found = at != m_ids.end() && at->second == type;
        }
        if (!found)
            throw Refused("\"" + std::string(what) + "\" of \"" + e.id + "\" names no fitting element \"" + id + "\"");
    }

    std::map<std::string, std::uint16_t> m_ids;
};

}

std::optional<SceneDocument> read_scene_document(std::string_view bytes, std::string& error)
{
    // Has to come first: it spares the parser oversized input and limits the size before it is
    // cast to int below.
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
        // libxml2 ends its messages with a line break, which is taken off so that the error is a
        // single line.
        while (!error.empty() && error.back() == '\n')
            error.pop_back();
        return std::nullopt;
    }
    // Reader and Attributes point into the parsed document, which stays alive until this function
    // returns. The scene holds copies of everything, so it can be handed out after the document is
    // freed.
    try {
        const xmlNode* root = xmlDocGetRootElement(document.get());
        if (!root || root->ns || name_of(root) != "scene")
            refuse(root, "the root element is not <scene>");
        // A document type declaration is a sibling of the root element and not below it, so the
        // walk through the root's children would never meet it.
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
        // Must follow the complete read, since the check needs the finished tree to know all the
        // ids.
        References(scene.root).check(scene.root);
        return scene;
    } catch (const Refused& fault) {
        error = fault.what();
        return std::nullopt;
    }
}

}
