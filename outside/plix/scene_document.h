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
inline constexpr std::uint16_t type_scene3d = 0x115;
inline constexpr std::uint16_t type_motion = 0x119;
inline constexpr std::uint16_t type_visemes = 0x11E;
inline constexpr std::uint16_t type_path = 0x120;
inline constexpr std::uint16_t type_viewport = 0x214;
inline constexpr std::uint16_t type_camera = 0x2116;
inline constexpr std::uint16_t type_lights = 0x2117;
inline constexpr std::uint16_t type_object3d = 0x2118;
inline constexpr std::uint16_t type_character = 0x211A;
inline constexpr std::uint16_t type_group3d = 0x211C;
inline constexpr std::uint16_t type_browser = 0x325;
inline constexpr std::uint16_t type_edit = 0x1227;
inline constexpr std::uint16_t type_flash = 0xB24;
inline constexpr std::uint16_t type_movie = 0xB26;
inline constexpr std::uint16_t type_plugin = 0x308;
/// An entry of a character's idle motions: a media object without a render object.
inline constexpr std::uint16_t type_idle_entry = 0;

/// The longest text an edit field's value or a plug-in's text may hold: a
/// field is typed into, not a document.
inline constexpr std::size_t max_field_text = 4096;

/// Whether the type is one of the elements inside a <scene3d>.
constexpr bool is_3d_type(std::uint16_t type)
{
    return type == type_motion || type == type_visemes || type == type_path || type == type_camera
        || type == type_lights || type == type_object3d || type == type_character || type == type_group3d;
}

/// A colour as red, green, blue, alpha.
struct SceneColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

/// A point or size in a 3D scene.
struct SceneVector {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

/// A rotation as a quaternion (x, y, z, w).
struct SceneRotation {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;
};

/// A submesh's material as a <material> element gives it.
struct SceneMaterial {
    long submesh = 0;
    SceneColour diffuse { 255, 255, 255, 255 };
    SceneColour ambient { 255, 255, 255, 255 };
    SceneColour specular { 0, 0, 0, 255 };
    SceneColour emissive { 0, 0, 0, 255 };
    double power = 0.0;
    /// The id of an <image> whose picture covers the submesh; empty for none.
    std::string map;
};

/// An idle motion of a character: the motion's id, the least time between two
/// of its starts, and its weight among the idle motions.
struct SceneIdle {
    std::string motion;
    long interval = 0;
    long weight = 1;
};

/// A line a character says: the audio element's id, and when.
struct SceneSay {
    std::string audio;
    /// Milliseconds after the scene starts; unused when on_click.
    long delay = 0;
    /// Said when the character is clicked rather than after the delay.
    bool on_click = false;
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
    /// Movie: the rate its player keeps, 0.0-16.0.
    double rate = 0.5;
    /// Edit field: its first value, and whether it holds one line.
    std::wstring value;
    bool one_line = false;
    /// Text: the inline text, and how it looks.
    std::wstring text;
    bool plain = true;
    std::wstring tail;
    /// text: the id of an edit field whose value, once read back, the text shows in place of its own.
    std::string shows;
    std::string font;
    short size = -1;
    bool bold = false;
    bool italic = false;
    /// 0 left as it is, 1 left, 2 right, 3 centre, 4 justify.
    long align = 0;
    std::optional<SceneColour> colour;
    std::optional<SceneColour> background;
    /// 3D elements: where the object stands, its size and how it is turned;
    /// unset leaves the engine's own.
    std::optional<SceneVector> position;
    std::optional<SceneVector> scale;
    std::optional<SceneRotation> rotation;
    /// Camera: the field of view in whole degrees and the point looked at.
    std::optional<long> fov;
    std::optional<SceneVector> target;
    /// Motion: the walk name it has in its character, and its length in milliseconds.
    std::string name;
    long duration = 1000;
    /// Ids of other elements: the viewport's camera, the lights an object's
    /// shadows come from, a character's talk motion, its path, an object's motion.
    std::string camera;
    std::string shadow;
    std::string talk;
    std::string path;
    std::string motion;
    std::vector<SceneMaterial> materials;
    std::vector<SceneIdle> idle_motions;
    std::vector<SceneSay> lines;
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
