#pragma once

// A scene document (outside/plix/FORMAT.md) read into plain records. Reading
// checks everything: element names, attribute names, numbers, flags and
// colours; a document with any fault is refused whole.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plix {

/// The largest scene document read.
inline constexpr std::size_t max_scene_document = 1 << 20;

/// Media types of the elements.
inline constexpr std::uint16_t type_composition = 0x12FA;
inline constexpr std::uint16_t type_image = 0x1301;
inline constexpr std::uint16_t type_text = 0x1304;
inline constexpr std::uint16_t type_animation = 0x1B02;
inline constexpr std::uint16_t type_video = 0x1B03;
inline constexpr std::uint16_t type_audio = 0x11B;

/// A colour as red, green, blue, alpha.
struct SceneColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

/// One element: a composition (the root or a <composition>) with children, or a medium.
struct SceneElement {
    std::uint16_t type = type_composition;
    std::string id;
    /// The source reference as written; empty when there is none.
    std::wstring source;
    long x = 0;
    long y = 0;
    long width = 0;
    long height = 0;
    long depth = 0;
    double opacity = 1.0;
    bool visible = true;
    /// Shown only while no module is open (in the user interface's document).
    bool idle = false;
    bool play = false;
    bool loop = false;
    int volume = 75;
    /// Text: the inline text, and how it looks.
    std::wstring text;
    bool plain = true;
    std::wstring tail;
    std::string font;
    short size = -1;
    bool bold = false;
    bool italic = false;
    /// 0 left as it is, 1 left, 2 right, 3 centre, 4 justify.
    long align = 0;
    std::optional<SceneColour> colour;
    std::optional<SceneColour> background;
    std::vector<SceneElement> children;
};

/// A whole document: the stage and the root composition.
struct SceneDocument {
    long width = 640;
    long height = 480;
    SceneColour background { 0, 0, 0, 255 };
    SceneElement root;
};

/// Reads a document; nullopt with the reason in error when it is refused.
KAV_EXPORT std::optional<SceneDocument> read_scene_document(std::string_view bytes, std::string& error);

}
