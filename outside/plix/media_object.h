#pragma once

// The scene manager's media objects: one per element of a scene document,
// answering the render objects from the element's values. The sub-objects a
// kind does not use are absent (null).

#include "outside/plix/plix_media_object.h"
#include "outside/plix/scene_document.h"

#include <any>
#include <map>
#include <memory>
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
    explicit Playback(const SceneElement& element) : m_playing(false), m_loop(element.loop) { }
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
    /// A character's speech: the state changes; the render object hears of it from the scene.
    void rewind() override
    {
        m_requested_time = 0;
        m_frame = 0;
    }
    void play() override { m_playing = true; }
    void stop() override { m_playing = false; }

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

class KAV_EXPORT MediaObject final : public plixIMediaObject {
public:
    /// reference is the source as the resource manager is to read it.
    MediaObject(const SceneElement& element, std::wstring reference, MediaObject* parent);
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
    bool speakable() override { return false; }
    plixIPlayback* playback() override { return m_playback.get(); }
    plixIFocusSink* focus_sink() override { return nullptr; }
    plixIButton* button() override { return nullptr; }
    plixI3DProperties* properties_3d() override { return nullptr; }
    plixIText* text() override { return m_text.get(); }
    plixIEdit* edit() override { return nullptr; }
    plixICamera* camera() override { return nullptr; }
    plixIViewport* viewport() override { return nullptr; }
    plixICharacter* character() override { return nullptr; }
    void reserved29() override { }
    plixITimeline* timeline() override { return nullptr; }
    plixIScriptSink* script_sink() override { return nullptr; }
    plixIBrowserEventSink* browser_event_sink() override { return nullptr; }
    plixIChannel* plugin_channel() override { return nullptr; }
    plixISpeechEnd* speech_end() override { return nullptr; }
    plixIIdleMotion* idle_motion() override { return nullptr; }
    void reserved36() override { }
    void reserved37() override { }
    void reserved38() override { }
    void reserved39() override { }
    void reserved40() override { }
    void reserved41() override { }
    void* object_by_key(int) override { return nullptr; }
    const void* named_value(const char* name) override;

    void add_child(MediaObject* child) { m_children.push_back(child); }
    const std::string& id() const { return m_id; }
    Placement* placement_of() { return m_placement.get(); }
    /// Shown only while no module is open.
    bool idle() const { return m_idle; }
    bool visible_in_document() const { return m_visible; }
    Playback* playback_of() { return m_playback.get(); }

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
    std::map<std::string, int> m_ints;
    std::map<std::string, double> m_doubles;
    std::map<std::string, std::wstring> m_texts;
    std::map<std::string, std::any> m_named;
};

}
