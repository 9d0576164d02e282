#pragma once

// The scene manager's media objects as the render manager and the render
// objects call them. A media object describes one piece of a module's content;
// it holds, after its table, its 16-bit media type and then the render object
// made for it, which only the render manager writes. Operations are told by
// position: those the system calls have names, the others keep their places.
// The sub-objects (source, placement, playback, ...) belong to the media
// object; their interfaces are declared here as far as the system calls them.

#include <cstdint>
#include <vector>

namespace rm {
class rmIRenderObject;
}

namespace plix {

class plixIMediaObject;
class plixILightSet;
class plixIMaterialRecord;

/// The 3D side of a media object of a 3D scene, as far as the render objects call it.
class plixI3DProperties {
public:
    virtual void reserved0() = 0;                         // 0
    /// The media object of the 3D scene the media belongs to (its scene's key
    /// in the 3D engine); null outside a 3D scene.
    virtual plixIMediaObject* scene() = 0;                // 1
    virtual bool visible() = 0;                           // 2
    /// Told by the render object (its 3D interface's slot 7) once it is loaded.
    virtual void refresh() = 0;                           // 3
    /// The tag handed to the engine object.
    virtual std::uintptr_t tag() = 0;                     // 4
    /// The engine reports that the object collided.
    virtual void collided() = 0;                          // 5
    /// The set of lights the object's shadows come from; null for none.
    virtual plixILightSet* light_set() = 0;               // 6
    /// The material of a submesh; null when the media has none for it.
    virtual plixIMaterialRecord* material(std::uint8_t index) = 0; // 7
    /// The motion media the object plays; null for none.
    virtual plixIMediaObject* motion() = 0;               // 8
    /// A mark of the object's progress was passed.
    virtual void mark_reached() = 0;                      // 9

protected:
    ~plixI3DProperties() = default;
};

/// Where one shadow comes from: a light's descriptor, or a light list's own
/// when it has no lights.
class plixIShadowSource {
public:
    /// 1 for a shadow of kind 8, anything else for kind 1.
    virtual int kind() = 0;                               // 0
    /// The receiving plane: x, y, z and a fourth value.
    virtual void position(double out[4]) = 0;             // 1
    /// A 32-bit colour word (red in its first byte).
    virtual std::uint32_t colour() = 0;                   // 2
    /// The lights media whose engine lights throw the shadow; null for none.
    virtual plixIMediaObject* light_media() = 0;          // 3

protected:
    ~plixIShadowSource() = default;
};

/// One light of a light list.
class plixILight {
public:
    virtual plixIShadowSource* descriptor() = 0;          // 38

protected:
    ~plixILight() = default;
};

/// The lights of a light set, answering as a shadow source of its own too.
class plixILightList : public plixIShadowSource {
public:
    /// Light i (from 0); null past the last.
    virtual plixILight* light(int index) = 0;             // 4

protected:
    ~plixILightList() = default;
};

/// The set of lights a 3D object's shadows come from.
class plixILightSet {
public:
    virtual plixILightList* lights() = 0;                 // 37

protected:
    ~plixILightSet() = default;
};

/// A submesh's material as the media keeps it: colours as red, green, blue
/// and alpha bytes.
class plixIMaterialRecord {
public:
    virtual void diffuse(std::uint8_t out[4]) = 0;        // 0
    virtual void ambient(std::uint8_t out[4]) = 0;        // 1
    virtual void specular(std::uint8_t out[4]) = 0;       // 2
    virtual void emissive(std::uint8_t out[4]) = 0;       // 3
    virtual void reserved4() = 0;                         // 4
    virtual double power() = 0;                           // 5
    /// The image media of a texture slot; null for none.
    virtual plixIMediaObject* map(int slot) = 0;          // 6

protected:
    ~plixIMaterialRecord() = default;
};

/// A media's timeline, as far as the 3D render objects call it.
class plixITimeline {
public:
    /// Milliseconds.
    virtual long duration() = 0;                          // 0
    virtual void reserved1() = 0;                         // 1
    /// The engine loaded the media's content.
    virtual void loaded() = 0;                            // 2
    /// The engine started playing the media's content.
    virtual void started() = 0;                           // 3
    /// The engine finished playing the media's content.
    virtual void finished() = 0;                          // 4

protected:
    ~plixITimeline() = default;
};

/// A button media's state, as far as the render objects call it.
class plixIButton {
public:
    virtual void reserved0() = 0;                         // 0
    virtual void reserved1() = 0;                         // 1
    virtual bool reserved2() = 0;                         // 2
    virtual bool enabled() = 0;                           // 3

protected:
    ~plixIButton() = default;
};

/// A camera media's settings and what the render object reports back.
class plixICamera {
public:
    /// Whole degrees.
    virtual long fov() = 0;                               // 0
    virtual void set_fov(long degrees) = 0;               // 1
    virtual void target(double* x, double* y, double* z) = 0; // 2
    virtual void set_target(double x, double y, double z) = 0; // 3
    virtual plixIMediaObject* controller() = 0;           // 4

protected:
    ~plixICamera() = default;
};

/// The media's source: the name of what it shows or plays.
class plixISource {
public:
    /// The source's name; null or empty when there is none.
    virtual const wchar_t* name() = 0;                    // 0
    virtual void set_loaded(bool loaded) = 0;             // 1

protected:
    ~plixISource() = default;
};

/// The media's place on the 2D stage.
class plixIPlacement {
public:
    virtual void top_left(long* x, long* y) = 0;          // 0
    /// The render object reports the size it takes.
    virtual void set_size(long width, long height) = 0;   // 1
    virtual void size(long* width, long* height) = 0;     // 2
    virtual long depth() = 0;                             // 3
    virtual bool visible() = 0;                           // 4
    /// 1.0 is opaque.
    virtual double opacity() = 0;                         // 5

protected:
    ~plixIPlacement() = default;
};

/// The media's playback state, read and reported by playable render objects.
class plixIPlayback {
public:
    virtual bool playing() = 0;                           // 0
    virtual void set_frame_rate(long rate) = 0;           // 1
    virtual void set_current_frame(long frame) = 0;       // 2
    virtual long requested_frame() = 0;                   // 3
    virtual void set_frame_count(long count) = 0;         // 4
    /// The media's time in milliseconds, as the render object reports it.
    virtual void set_time(long milliseconds) = 0;         // 5
    virtual unsigned long requested_time() = 0;           // 6
    /// The media's length in milliseconds; -1 when unknown.
    virtual void set_duration(long milliseconds) = 0;     // 7
    virtual bool loop() = 0;                              // 8
    /// The render object tells of a new frame; what it answers passes on to the seek that caused it.
    virtual long frame_changed() = 0;                     // 9
    virtual void last_frame_reached() = 0;                // 10
    /// A character is about to speak the media: back to its start.
    virtual void rewind() = 0;                            // 11
    /// The media is to play.
    virtual void play() = 0;                              // 12
    /// The media is to stop (a character stops speaking it).
    virtual void stop() = 0;                              // 13

protected:
    ~plixIPlayback() = default;
};

/// A character media's motions by name.
class plixINamedMedia {
public:
    /// The child media of that name; null when there is none.
    virtual plixIMediaObject* child(const wchar_t* name) = 0;  // 0

protected:
    ~plixINamedMedia() = default;
};

/// A list of media by index.
class plixIMediaList {
public:
    /// Entry i (from 0); null past the last.
    virtual plixIMediaObject* item(int index) = 0;        // 0

protected:
    ~plixIMediaList() = default;
};

/// One of a character's idle motions (the entry media's operation 35).
class plixIIdleMotion {
public:
    /// The motion media; null for none.
    virtual plixIMediaObject* motion() = 0;               // 0
    /// The least time between two starts, in milliseconds.
    virtual std::uint32_t interval() = 0;                 // 1
    /// The motion's weight in the random choice; its integer part counts.
    virtual double weight() = 0;                          // 2

protected:
    ~plixIIdleMotion() = default;
};

/// A character media's settings and what its render object tells it.
class plixICharacter {
public:
    /// Read once the character is loaded (its value is not used).
    virtual long reserved0() = 0;                         // 0
    /// The walk motions by name; null for none.
    virtual plixINamedMedia* motions() = 0;               // 1
    /// The visemes media the face shows; null for none.
    virtual plixIMediaObject* visemes() = 0;              // 2
    /// The idle motions, entries whose operation 35 describe them; null for none.
    virtual plixIMediaList* idle_motions() = 0;           // 3
    /// The character finished turning on the spot.
    virtual void turned() = 0;                            // 4
    /// The character finished speaking.
    virtual void speech_ended() = 0;                      // 5

protected:
    ~plixICharacter() = default;
};

/// A viewport media's camera, the objects its view shows or hides, and the
/// hint it shows over a 3D object.
class plixIViewport {
public:
    virtual void reserved0() = 0;                         // 0
    /// The camera media the view shows; null for none.
    virtual plixIMediaObject* camera() = 0;               // 1
    /// Null-terminated arrays owned by the media; null when absent.
    virtual plixIMediaObject** shown_objects() = 0;       // 2
    virtual plixIMediaObject** hidden_objects() = 0;      // 3
    /// Shows the object's help text at the screen point.
    virtual void show_hint(plixIMediaObject* object, long x, long y, const wchar_t* text) = 0; // 4
    virtual void reserved5() = 0;                         // 5
    virtual void hide_hint() = 0;                         // 6

protected:
    ~plixIViewport() = default;
};

/// Hears that a character finished speaking a sound media.
class plixISpeechEnd {
public:
    virtual void ended() = 0;                             // 0

protected:
    ~plixISpeechEnd() = default;
};

/// Sub-objects whose operations the kinds that use them name.
class plixIButton;
class plixI3DProperties;
class plixIEdit;
class plixICamera;
class plixITimeline;
struct ML_VARIANT;

/// How a text media asks its text to look, filled by the scene manager. The
/// modes say how each value is read; a mode outside the listed ones leaves that
/// part of the style as it is.
struct plixTextStyle {
    /// 1 upright, 2 italic.
    long italic_mode;
    /// 1: the weight is size_value in points; 2: bold.
    long weight_mode;
    short size_value;
    /// 0 pixels (unless size_value is -1), 1 points, 2 pixels.
    long size_mode;
    short spacing_value;
    /// Line spacing: 1 points, 2 pixels, 3 percent.
    long spacing_mode;
    /// UTF-8; null or empty keeps the face.
    const char* face;
    /// 1 left, 2 right, 3 centre, 4 justify.
    long alignment;
    long unused[3];
    /// Non-zero: the text takes the colour below, opaque.
    std::uint8_t colour_set;
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

/// The text of a text media: what it says, how it looks, and what the render
/// object reports of its layout.
class plixIText {
public:
    /// Null counts as empty.
    virtual const wchar_t* text() = 0;                                  // 0
    virtual void reserved1() = 0;                                       // 1
    /// The style to apply (which is 0); null for no change. Owned by the media.
    virtual const plixTextStyle* style(int which) = 0;                  // 2
    /// True: the text is plain; false: it is markup.
    virtual bool is_plain() = 0;                                        // 3
    /// Shown where a box of fixed size cuts the document off; null counts as empty.
    virtual const wchar_t* tail() = 0;                                  // 4
    /// True: the height follows the document even where the media gives one.
    virtual bool height_follows() = 0;                                  // 5
    /// The background colour as red, green, blue, alpha.
    virtual void background(std::uint8_t out[4]) = 0;                   // 6
    /// The laid-out document's size.
    virtual void set_document_size(long width, long height) = 0;        // 7
    /// The vertical scroll axis's page size and maximum position.
    virtual void set_scroll_range(long page, long maximum) = 0;         // 8

protected:
    ~plixIText() = default;
};

/// Hears when an input field gains and loses the keyboard focus.
class plixIFocusSink {
public:
    virtual void focus_gained() = 0;                      // 0
    virtual void focus_lost() = 0;                        // 1

protected:
    ~plixIFocusSink() = default;
};

/// An input field's settings and key notices.
class plixIEdit {
public:
    virtual void reserved0() = 0;                                       // 0
    virtual void reserved1() = 0;                                       // 1
    /// The field's style (which is 0), the record of a text media; null for none. Owned by the media.
    virtual const plixTextStyle* style(int which) = 0;                  // 2
    virtual void reserved3() = 0;                                       // 3
    /// True: the field is one text line high, whatever height the media gives.
    virtual bool one_line() = 0;                                        // 4
    virtual void reserved5() = 0;                                       // 5
    /// A key went down in the field (its virtual-key code).
    virtual void key_pressed(int key) = 0;                              // 6

protected:
    ~plixIEdit() = default;
};

/// The value object of an input field (object_by_key 1): its text.
class plixIEditValue {
public:
    virtual void reserved0() = 0;                                       // 0
    virtual void reserved1() = 0;                                       // 1
    /// Null counts as empty.
    virtual const wchar_t* text() = 0;                                  // 2

protected:
    ~plixIEditValue() = default;
};

/// Where a web page's navigation events go. Texts are valid during the call.
class plixIBrowserEventSink {
public:
    virtual long query(long* out) = 0;                                  // 0
    virtual void reserved1() = 0;                                       // 1
    virtual void reserved2() = 0;                                       // 2
    virtual void reserved3() = 0;                                       // 3
    /// Setting *cancel to non-zero stops the navigation.
    virtual void before_navigate(const wchar_t* url, long flags, const wchar_t* target, const wchar_t* post_data,
        std::uint8_t* cancel) = 0;                                      // 4
    virtual void navigate_complete(const wchar_t* url) = 0;             // 5
    virtual void document_complete(const wchar_t* url) = 0;             // 6
    virtual void progress(long progress, long maximum) = 0;             // 7

protected:
    ~plixIBrowserEventSink() = default;
};

/// Where the calls that hosted content makes to its "external" object go:
/// the member's name, the argument count, the arguments last first, the
/// result to fill (or null) and a reserved null pointer.
class plixIScriptSink {
public:
    virtual void external_call(const wchar_t* name, std::uint32_t count, ML_VARIANT* arguments, ML_VARIANT* result,
        void* reserved) = 0;                                            // 0

protected:
    ~plixIScriptSink() = default;
};

/// The Flash sink (object_by_key 27): the movie's FS commands, with texts
/// valid during the call (null when the movie gives none).
class plixIFlashSink {
public:
    virtual void fs_command(const wchar_t* command, const wchar_t* arguments) = 0; // 0

protected:
    ~plixIFlashSink() = default;
};

/// The QuickTime sink (object_by_key 26): the panorama's node, view and hot spots.
class plixIQuickTimeSink {
public:
    virtual void node(long node) = 0;                                   // 0
    virtual void reserved1() = 0;                                       // 1
    virtual void pan(double degrees) = 0;                               // 2
    virtual void tilt(double degrees) = 0;                              // 3
    virtual void field_of_view(double degrees) = 0;                     // 4
    virtual void hot_spot_entered(long hot_spot) = 0;                   // 5
    virtual void hot_spot_left(long hot_spot) = 0;                      // 6
    virtual void hot_spot_triggered(long hot_spot) = 0;                 // 7
    virtual void node_entered(long node) = 0;                           // 8
    /// The player is leaving the node.
    virtual void leaving_node(long node) = 0;                           // 9

protected:
    ~plixIQuickTimeSink() = default;
};

/// The media's channel to its content plug-in.
class plixIChannel {
public:
    /// The text handed to the plug-in when it is made; null when there is none.
    virtual const wchar_t* text() = 0;                                                  // 0
    /// A call from the plug-in into the scene; negative on failure.
    virtual long call(std::intptr_t a, std::intptr_t b, std::intptr_t c) = 0;           // 1

protected:
    ~plixIChannel() = default;
};

class plixIMediaObject {
public:
    virtual plixIMediaObject* parent() = 0;                                        // 0
    virtual void reserved1() = 0;                                                  // 1
    virtual void reserved2() = 0;                                                  // 2
    virtual void children(std::vector<plixIMediaObject*>& out) = 0;               // 3
    virtual void reserved4() = 0;                                                  // 4
    /// The children as an array ended by null; give it back with release_children.
    virtual plixIMediaObject** children_array() = 0;                               // 5
    virtual void release_children(plixIMediaObject** array) = 0;                   // 6
    /// A property by its narrow name as a plain value (flags and counts).
    virtual int value_property(const char* name) = 0;                              // 7
    /// An integer property by its narrow name ("xMouse").
    virtual int int_property(const char* name) = 0;                                // 8
    virtual double double_property(const char* name) = 0;                          // 9
    /// A text property by its narrow name ("name"); null when there is none.
    virtual const wchar_t* text_property(const char* name) = 0;                    // 10
    /// A property naming another media object; null when there is none.
    virtual plixIMediaObject* object_property(const char* name) = 0;               // 11
    virtual void set_value_property(const char* name, int value) = 0;              // 12
    virtual void set_text_property(const char* name, const wchar_t* value) = 0;    // 13
    virtual void set_double_property(const char* name, double value) = 0;         // 14
    virtual void set_object_property(const char* name, plixIMediaObject* value) = 0; // 15
    /// The value of the key handed to the media's listeners; null when there is none.
    virtual void* listener_value(int key) = 0;                                     // 16
    virtual plixISource* source() = 0;                                             // 17
    virtual plixIPlacement* placement() = 0;                                       // 18
    /// Whether a character may speak the media.
    virtual bool speakable() = 0;                                                  // 19
    virtual plixIPlayback* playback() = 0;                                         // 20
    virtual plixIFocusSink* focus_sink() = 0;                                      // 21
    virtual plixIButton* button() = 0;                                             // 22
    virtual plixI3DProperties* properties_3d() = 0;                                // 23
    virtual plixIText* text() = 0;                                                 // 24
    virtual plixIEdit* edit() = 0;                                                 // 25
    virtual plixICamera* camera() = 0;                                             // 26
    virtual plixIViewport* viewport() = 0;                                         // 27
    virtual plixICharacter* character() = 0;                                       // 28
    virtual void reserved29() = 0;                                                 // 29
    virtual plixITimeline* timeline() = 0;                                         // 30
    virtual plixIScriptSink* script_sink() = 0;                                    // 31
    virtual plixIBrowserEventSink* browser_event_sink() = 0;                       // 32
    virtual plixIChannel* plugin_channel() = 0;                                    // 33
    /// What hears the end of the media spoken by a character; null for nothing.
    virtual plixISpeechEnd* speech_end() = 0;                                      // 34
    /// As an entry of a character's idle motions: its description; null otherwise.
    virtual plixIIdleMotion* idle_motion() = 0;                                    // 35
    virtual void reserved36() = 0;                                                 // 36
    virtual void reserved37() = 0;                                                 // 37
    virtual void reserved38() = 0;                                                 // 38
    virtual void reserved39() = 0;                                                 // 39
    virtual void reserved40() = 0;                                                 // 40
    virtual void reserved41() = 0;                                                 // 41
    /// A sub-object by key: 1 the edit field's text value, 26 the QuickTime
    /// sink, 27 the Flash sink.
    virtual void* object_by_key(int key) = 0;                                      // 42
    /// A property by narrow name as a std::any owned by the media object; null when unknown.
    virtual const void* named_value(const char* name) = 0;                         // 43

    std::uint16_t type = 0;
    rm::rmIRenderObject* render_object = nullptr;

protected:
    plixIMediaObject() = default;
    ~plixIMediaObject() = default;
};

}
