#pragma once

// The scene manager's media objects: one per element of a scene document,
// answering the render objects from the element's values. The sub-objects a
// kind does not use are absent (null).

#include "src/interfaces/plix_media_object.h"
#include "outside/plix/scene_document.h"

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plix {

class MediaObject;

class Source final : public plixISource {
public:
    explicit Source(std::wstring reference) : m_reference(std::move(reference)) { }
    const wchar_t* name() override { return m_reference.empty() ? nullptr : m_reference.c_str(); }
    void set_loaded(bool) override { }

private:
    std::wstring m_reference;
};

/// The placement; a size the render object reports is kept and echoed back
/// to it, as the scene manager's own change of size would be.
class KAV_EXPORT Placement final : public plixIPlacement {
public:
    Placement(MediaObject& owner, const SceneElement& element);
    void top_left(long* x, long* y) override;
    void set_size(long width, long height) override;
    void size(long* width, long* height) override;
    long depth() override { return m_depth; }
    bool visible() override { return m_visible; }
    double opacity() override { return m_opacity; }
    /// The render object is told of the change.
    void show(bool visible);

    long x() const { return m_x; }
    long y() const { return m_y; }
    long width() const { return m_width; }
    long height() const { return m_height; }

private:
    MediaObject& m_owner;
    long m_x, m_y, m_width, m_height, m_depth;
    bool m_visible;
    double m_opacity;
    bool m_echoing = false;
};

/// Playback: playing and looping as the document says; an end stops a medium
/// that does not loop and asks one that loops to start again.
class KAV_EXPORT Playback final : public plixIPlayback {
public:
    /// Stopped until the scene starts.
    Playback(MediaObject& owner, const SceneElement& element) : m_owner(owner), m_playing(false), m_loop(element.loop) { }
    bool playing() override { return m_playing; }
    void set_frame_rate(long rate) override { m_frame_rate = rate; }
    void set_current_frame(long frame) override { m_frame = frame; }
    long requested_frame() override { return m_frame; }
    void set_frame_count(long count) override { m_frame_count = count; }
    void set_time(long milliseconds) override { m_time = milliseconds; }
    unsigned long requested_time() override { return m_requested_time; }
    void set_duration(long milliseconds) override { m_duration = milliseconds; }
    bool loop() override { return m_loop; }
    long frame_changed() override { return 0; }
    void last_frame_reached() override;
    /// A character's speech: back to the start, play, stop; the render object is told at once.
    void rewind() override;
    void play() override;
    void stop() override;

    void set_playing(bool playing) { m_playing = playing; }
    /// Paused while the application is inactive, to resume when it comes back.
    void hold() { m_held = true; }
    bool take_held() { return std::exchange(m_held, false); }
    void request_time(unsigned long milliseconds) { m_requested_time = milliseconds; }
    /// Whether an end of a looping medium waits for the restart; clears it.
    bool take_restart() { return std::exchange(m_restart, false); }
    long duration() const { return m_duration; }
    long time() const { return m_time; }
    /// How often the end was reached.
    int ends() const { return m_ends; }

private:
    MediaObject& m_owner;
    bool m_playing;
    bool m_loop;
    bool m_restart = false;
    bool m_held = false;
    int m_ends = 0;
    long m_frame_rate = 0;
    long m_frame = 0;
    long m_frame_count = 0;
    long m_time = 0;
    unsigned long m_requested_time = 0;
    long m_duration = -1;
};

/// The text of a text element and its style record.
class KAV_EXPORT Text final : public plixIText {
public:
    explicit Text(const SceneElement& element);
    const wchar_t* text() override { return m_text.c_str(); }
    /// Replaces the text (an edit field's value that the text shows).
    void set_text(std::wstring text) { m_text = std::move(text); }
    void reserved1() override { }
    const plixTextStyle* style(int) override { return &m_style; }
    bool is_plain() override { return m_plain; }
    const wchar_t* tail() override { return m_tail.c_str(); }
    bool height_follows() override { return false; }
    void background(std::uint8_t out[4]) override;
    void set_document_size(long, long) override { }
    void set_scroll_range(long, long) override { }

private:
    std::wstring m_text;
    bool m_plain;
    std::wstring m_tail;
    std::string m_face;
    plixTextStyle m_style {};
    SceneColour m_background { 0, 0, 0, 0 };
};

/// An edit field's look and its value. The value typed is read back from the
/// field when Enter is pressed in it or it loses the focus (on the GUI thread),
/// and taken into the media object's "value" text by the scene manager's frame.
class KAV_EXPORT EditField final : public plixIEdit, public plixIEditValue, public plixIFocusSink {
public:
    EditField(MediaObject& owner, const SceneElement& element);
    void reserved0() override { }
    void reserved1() override { }
    const plixTextStyle* style(int) override { return m_text.style(0); }
    void reserved3() override { }
    bool one_line() override { return m_one_line; }
    void reserved5() override { }
    /// Enter reads the value back.
    void key_pressed(int key) override;
    /// The value the field is given when it is made.
    const wchar_t* text() override { return m_initial.c_str(); }
    void focus_gained() override { }
    void focus_lost() override { read_back(); }

    /// The value read back since the last call; false when there is none.
    bool take_value(std::wstring& out);
    /// The field's look as a text's: its style record and background.
    plixIText* look() { return &m_text; }

private:
    void read_back();

    MediaObject& m_owner;
    Text m_text;
    bool m_one_line;
    std::wstring m_initial;
    std::mutex m_lock;
    std::wstring m_read;
    bool m_fresh = false;
};

/// A web page's events and its script's calls to window.external, written to
/// the log: "plix: <id> shows <url>" once a page is complete and
/// "plix: <id> external <name>(<arguments>)" for each call. A module frame's
/// question for its script is answered with the SCORM bridge's
/// (scorm_bridge.h), and calls of the page's SCORM API object go to the bridge
/// with the URL the page shows, its answer being the call's result: "plix:
/// <id> scorm <operation>(<arguments>) answers <answer>". Called on the GUI
/// thread.
class KAV_EXPORT PageEvents final : public plixIBrowserEventSink, public plixIScriptSink {
public:
    PageEvents(MediaObject& owner, std::string id) : m_owner(owner), m_id(std::move(id)) { }
    long query(long*) override { return 0; }
    void reserved1() override { }
    void reserved2() override { }
    void reserved3() override { }
    void before_navigate(const wchar_t*, long, const wchar_t*, const wchar_t*, std::uint8_t*) override { }
    void navigate_complete(const wchar_t*) override { }
    void document_complete(const wchar_t* url) override;
    void progress(long, long) override { }
    /// Answers the SCORM API's calls; other calls answer nothing (the result stays empty).
    void external_call(const wchar_t* name, std::uint32_t count, ML_VARIANT* arguments, ML_VARIANT* result,
        void* reserved) override;

private:
    /// The URL of the document the page shows now; empty without a browser.
    std::wstring page_url() const;

    MediaObject& m_owner;
    std::string m_id;
};

/// The channel of a content plug-in: its text, and its calls into the scene,
/// written to the log ("plix: plug-in <id> calls <a> <b> <c>").
class KAV_EXPORT PluginChannel final : public plixIChannel {
public:
    PluginChannel(std::string id, std::wstring text) : m_id(std::move(id)), m_text(std::move(text)) { }
    const wchar_t* text() override { return m_text.empty() ? nullptr : m_text.c_str(); }
    long call(std::intptr_t a, std::intptr_t b, std::intptr_t c) override;

private:
    std::string m_id;
    std::wstring m_text;
};

/// The 3D side of an element inside a <scene3d>.
class KAV_EXPORT Properties3D final : public plixI3DProperties {
public:
    Properties3D(MediaObject& owner, const SceneElement& element, MediaObject* scene)
        : m_owner(owner), m_scene(scene), m_visible(element.visible) { }
    void reserved0() override { }
    plixIMediaObject* scene() override;
    bool visible() override { return m_visible; }
    void refresh() override { ++m_refreshes; }
    std::uintptr_t tag() override { return 0; }
    void collided() override { ++m_collisions; }
    plixILightSet* light_set() override;
    plixIMaterialRecord* material(std::uint8_t index) override;
    plixIMediaObject* motion() override;
    void mark_reached() override { ++m_marks; }

    /// How often the render object said it was loaded, and the marks passed.
    int refreshes() const { return m_refreshes; }
    int marks() const { return m_marks; }

private:
    MediaObject& m_owner;
    MediaObject* m_scene;
    bool m_visible;
    int m_refreshes = 0;
    int m_collisions = 0;
    int m_marks = 0;
};

/// A submesh's material from a <material> element.
class KAV_EXPORT MaterialRecord final : public plixIMaterialRecord {
public:
    explicit MaterialRecord(const SceneMaterial& material) : m_material(material) { }
    void diffuse(std::uint8_t out[4]) override { put(m_material.diffuse, out); }
    void ambient(std::uint8_t out[4]) override { put(m_material.ambient, out); }
    void specular(std::uint8_t out[4]) override { put(m_material.specular, out); }
    void emissive(std::uint8_t out[4]) override { put(m_material.emissive, out); }
    void reserved4() override { }
    double power() override { return m_material.power; }
    /// Slot 0 is the <image> the material names.
    plixIMediaObject* map(int slot) override;

    const SceneMaterial& material() const { return m_material; }
    void set_map(MediaObject* image) { m_map = image; }

private:
    static void put(const SceneColour& colour, std::uint8_t out[4])
    {
        out[0] = colour.red;
        out[1] = colour.green;
        out[2] = colour.blue;
        out[3] = colour.alpha;
    }

    SceneMaterial m_material;
    MediaObject* m_map = nullptr;
};

/// The shadows of an object: no lights of their own, so one shadow from the
/// list itself, thrown by the engine lights of the <lights> element named,
/// onto the floor (the plane z = 0), half-transparent black.
class KAV_EXPORT ShadowLights final : public plixILightSet, public plixILightList {
public:
    explicit ShadowLights(MediaObject* lights) : m_lights(lights) { }
    plixILightList* lights() override { return this; }
    int kind() override { return 1; }
    void position(double out[4]) override
    {
        out[0] = 0.0;
        out[1] = 0.0;
        out[2] = 1.0;
        out[3] = 0.0;
    }
    std::uint32_t colour() override { return 0x80000000u; }
    plixIMediaObject* light_media() override;
    plixILight* light(int) override { return nullptr; }

private:
    MediaObject* m_lights;
};

/// A camera's field of view and target; the render object reports the camera
/// file's values back, which a value the document gives then overrides.
class KAV_EXPORT CameraSettings final : public plixICamera {
public:
    explicit CameraSettings(const SceneElement& element)
        : m_fov(element.fov.value_or(45)), m_target(element.target.value_or(SceneVector {})) { }
    long fov() override { return m_fov; }
    void set_fov(long degrees) override { m_fov = degrees; }
    void target(double* x, double* y, double* z) override
    {
        *x = m_target.x;
        *y = m_target.y;
        *z = m_target.z;
    }
    void set_target(double x, double y, double z) override { m_target = { x, y, z }; }
    plixIMediaObject* controller() override { return nullptr; }

private:
    long m_fov;
    SceneVector m_target;
};

/// A motion's timeline: its length, and what the engine reported of it.
class KAV_EXPORT Timeline final : public plixITimeline {
public:
    explicit Timeline(long duration) : m_duration(duration) { }
    long duration() override { return m_duration; }
    void reserved1() override { }
    void loaded() override { ++m_loaded; }
    void started() override { ++m_started; }
    void finished() override { ++m_finished; }

    int loads() const { return m_loaded; }
    int starts() const { return m_started; }
    int finishes() const { return m_finished; }

private:
    long m_duration;
    int m_loaded = 0;
    int m_started = 0;
    int m_finished = 0;
};

/// One of a character's idle motions, as an entry of its list.
class KAV_EXPORT IdleMotion final : public plixIIdleMotion {
public:
    explicit IdleMotion(const SceneIdle& idle) : m_idle(idle) { }
    plixIMediaObject* motion() override;
    std::uint32_t interval() override { return static_cast<std::uint32_t>(m_idle.interval); }
    double weight() override { return static_cast<double>(m_idle.weight); }

    const SceneIdle& idle() const { return m_idle; }
    void set_motion(MediaObject* motion) { m_motion = motion; }

private:
    SceneIdle m_idle;
    MediaObject* m_motion = nullptr;
};

/// A character's motions by walk name, its face, its idle motions, and what
/// its render object tells of turns and speech.
class KAV_EXPORT CharacterSettings final : public plixICharacter, public plixINamedMedia, public plixIMediaList {
public:
    explicit CharacterSettings(MediaObject& owner) : m_owner(owner) { }
    long reserved0() override { return 0; }
    plixINamedMedia* motions() override { return this; }
    plixIMediaObject* visemes() override;
    plixIMediaList* idle_motions() override { return this; }
    void turned() override { ++m_turns; }
    void speech_ended() override { ++m_speech_ends; }
    /// The motion child whose walk name it is.
    plixIMediaObject* child(const wchar_t* name) override;
    /// Idle entry i.
    plixIMediaObject* item(int index) override;

    int turns() const { return m_turns; }
    int speech_ends() const { return m_speech_ends; }

private:
    MediaObject& m_owner;
    int m_turns = 0;
    int m_speech_ends = 0;
};

/// A viewport's camera, and the hint it shows over a 3D object (written to the log).
class KAV_EXPORT ViewportSettings final : public plixIViewport {
public:
    void reserved0() override { }
    plixIMediaObject* camera() override;
    plixIMediaObject** shown_objects() override { return nullptr; }
    plixIMediaObject** hidden_objects() override { return nullptr; }
    void show_hint(plixIMediaObject* object, long x, long y, const wchar_t* text) override;
    void reserved5() override { }
    void hide_hint() override;

    void set_camera(MediaObject* camera) { m_camera = camera; }
    /// The hint shown; empty when none is.
    const std::wstring& hint() const { return m_hint; }

private:
    MediaObject* m_camera = nullptr;
    std::wstring m_hint;
};

/// Hears that a character finished speaking the audio: the character's talk
/// motion stops.
class KAV_EXPORT SpeechEnd final : public plixISpeechEnd {
public:
    explicit SpeechEnd(MediaObject& owner) : m_owner(owner) { }
    void ended() override;
    /// The character that says the audio; null when none does.
    void set_speaker(MediaObject* speaker) { m_speaker = speaker; }
    MediaObject* speaker() const { return m_speaker; }
    int ends() const { return m_ends; }

private:
    MediaObject& m_owner;
    MediaObject* m_speaker = nullptr;
    int m_ends = 0;
};

class KAV_EXPORT MediaObject final : public plixIMediaObject {
public:
    /// reference is the source as the resource manager is to read it.
    /// scene: the <scene3d> the element lies in; null outside one.
    MediaObject(const SceneElement& element, std::wstring reference, MediaObject* parent, MediaObject* scene = nullptr);
    ~MediaObject();

    plixIMediaObject* parent() override { return m_parent; }
    void reserved1() override { }
    void reserved2() override { }
    void children(std::vector<plixIMediaObject*>& out) override;
    void reserved4() override { }
    plixIMediaObject** children_array() override;
    void release_children(plixIMediaObject** array) override { delete[] array; }
    int value_property(const char* name) override { return int_property(name); }
    int int_property(const char* name) override;
    double double_property(const char* name) override;
    const wchar_t* text_property(const char* name) override;
    plixIMediaObject* object_property(const char*) override { return nullptr; }
    void set_value_property(const char* name, int value) override;
    void set_text_property(const char* name, const wchar_t* value) override;
    void set_double_property(const char* name, double value) override;
    void set_object_property(const char*, plixIMediaObject*) override { }
    void* listener_value(int) override { return nullptr; }
    plixISource* source() override { return m_source.get(); }
    plixIPlacement* placement() override { return m_placement.get(); }
    /// Audio is what characters speak.
    bool speakable() override { return type == type_audio; }
    plixIPlayback* playback() override { return m_playback.get(); }
    plixIFocusSink* focus_sink() override { return m_edit.get(); }
    plixIButton* button() override { return nullptr; }
    plixI3DProperties* properties_3d() override { return m_properties_3d.get(); }
    /// A text's own; an edit field's look, whose text is empty.
    plixIText* text() override { return m_text ? static_cast<plixIText*>(m_text.get()) : m_edit ? m_edit->look() : nullptr; }
    /// The text of a text element; null for other kinds.
    Text* text_of() { return m_text.get(); }
    plixIEdit* edit() override { return m_edit.get(); }
    plixICamera* camera() override { return m_camera.get(); }
    plixIViewport* viewport() override { return m_viewport.get(); }
    plixICharacter* character() override { return m_character.get(); }
    void reserved29() override { }
    plixITimeline* timeline() override { return m_timeline.get(); }
    plixIScriptSink* script_sink() override { return m_page.get(); }
    plixIBrowserEventSink* browser_event_sink() override { return m_page.get(); }
    plixIChannel* plugin_channel() override { return m_channel.get(); }
    plixISpeechEnd* speech_end() override { return m_speech_end.get(); }
    plixIIdleMotion* idle_motion() override { return m_idle_motion.get(); }
    void reserved36() override { }
    void reserved37() override { }
    void reserved38() override { }
    void reserved39() override { }
    void reserved40() override { }
    void reserved41() override { }
    /// Key 1: an edit field's value.
    void* object_by_key(int key) override;
    const void* named_value(const char* name) override;

    void add_child(MediaObject* child) { m_children.push_back(child); }
    const std::string& id() const { return m_id; }
    Placement* placement_of() { return m_placement.get(); }
    /// Shown only while no module is open.
    bool idle() const { return m_idle; }
    bool visible_in_document() const { return m_visible; }
    Playback* playback_of() { return m_playback.get(); }
    EditField* edit_of() { return m_edit.get(); }
    Properties3D* properties_3d_of() { return m_properties_3d.get(); }
    Timeline* timeline_of() { return m_timeline.get(); }
    /// The element the media object was made from.
    const SceneElement& element() const { return m_element; }
    /// The materials the element gives, by submesh.
    const std::vector<std::unique_ptr<MaterialRecord>>& materials() const { return m_materials; }
    /// Finds the media objects the element names by id.
    void link(const std::map<std::string, MediaObject*>& ids);
    /// Named media: the motion an object plays, the lights its shadows come from.
    MediaObject* motion_media() const { return m_motion; }
    ShadowLights* shadow_lights() const { return m_shadow.get(); }
    /// A character's talk motion and its path; its idle entries.
    MediaObject* talk_media() const { return m_talk; }
    MediaObject* path_media() const { return m_path; }
    const std::vector<std::unique_ptr<MediaObject>>& idle_entries() const { return m_idle_entries; }
    const std::vector<MediaObject*>& child_objects() const { return m_children; }
    CharacterSettings* character_of() { return m_character.get(); }
    ViewportSettings* viewport_of() { return m_viewport.get(); }
    SpeechEnd* speech_end_of() { return m_speech_end.get(); }
    /// The lines of a character that it says after a delay, and whether each was said.
    std::vector<bool>& lines_said() { return m_lines_said; }

private:
    MediaObject* m_parent;
    std::string m_id;
    bool m_idle = false;
    bool m_visible = true;
    std::vector<MediaObject*> m_children;
    std::unique_ptr<Source> m_source;
    std::unique_ptr<Placement> m_placement;
    std::unique_ptr<Playback> m_playback;
    std::unique_ptr<Text> m_text;
    std::unique_ptr<EditField> m_edit;
    std::unique_ptr<PageEvents> m_page;
    std::unique_ptr<PluginChannel> m_channel;
    SceneElement m_element;
    std::unique_ptr<Properties3D> m_properties_3d;
    std::unique_ptr<CameraSettings> m_camera;
    std::unique_ptr<Timeline> m_timeline;
    std::vector<std::unique_ptr<MaterialRecord>> m_materials;
    std::unique_ptr<ShadowLights> m_shadow;
    MediaObject* m_motion = nullptr;
    MediaObject* m_talk = nullptr;
    MediaObject* m_path = nullptr;
    std::unique_ptr<CharacterSettings> m_character;
    std::unique_ptr<ViewportSettings> m_viewport;
    std::unique_ptr<SpeechEnd> m_speech_end;
    std::unique_ptr<IdleMotion> m_idle_motion;
    std::vector<std::unique_ptr<MediaObject>> m_idle_entries;
    std::vector<bool> m_lines_said;
    std::map<std::string, int> m_ints;
    std::map<std::string, double> m_doubles;
    std::map<std::string, std::wstring> m_texts;
    std::map<std::string, std::any> m_named;
};

}
