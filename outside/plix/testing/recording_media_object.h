#pragma once

// A media object for tests: a type, children the test gives it, and a count of
// every operation called on it by name. Its source and placement are the
// test's own objects when the test gives them (so are its playback, channel,
// text, edit field, 3D properties, sinks and objects by key); the other sub-objects are absent.

#include "src/interfaces/plix_media_object.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plix_test {

/// A playback state the test sets, with what the render object reported.
class TestPlayback final : public plix::plixIPlayback {
public:
    ~TestPlayback() = default;
    bool playing() override { return is_playing; }
    void set_frame_rate(long rate) override { frame_rates.push_back(rate); }
    void set_current_frame(long frame) override { frames_set.push_back(frame); }
    long requested_frame() override { return requested; }
    void set_frame_count(long count) override { frame_counts.push_back(count); }
    void set_time(long milliseconds) override { times.push_back(milliseconds); }
    unsigned long requested_time() override { return requested_microseconds; }
    void set_duration(long milliseconds) override { durations.push_back(milliseconds); }
    bool loop() override { return looping; }
    long frame_changed() override
    {
        ++changed;
        return 77;
    }
    /// Stops playing unless looping when stops_at_end is set, as the scene's media do.
    void last_frame_reached() override
    {
        ++last_reached;
        if (stops_at_end && !looping)
            is_playing = false;
    }
    void rewind() override { note("rewind"); }
    void play() override { note("play"); }
    void stop() override { note("stop"); }

    bool is_playing = false;
    bool looping = false;
    bool stops_at_end = false;
    long requested = 0;
    unsigned long requested_microseconds = 0;
    std::vector<long> frame_rates;
    std::vector<long> frame_counts;
    std::vector<long> frames_set;
    std::vector<long> times;
    std::vector<long> durations;
    std::atomic<int> changed { 0 };
    int last_reached = 0;
    /// Where rewind, play and stop are written, as "label:operation", when set.
    std::vector<std::string>* journal = nullptr;
    std::string label;

private:
    void note(const char* operation)
    {
        if (journal)
            journal->push_back(label + ":" + operation);
    }
};

/// Motions by name, as the test gives them.
class TestNamedMedia final : public plix::plixINamedMedia {
public:
    ~TestNamedMedia() = default;
    plix::plixIMediaObject* child(const wchar_t* name) override
    {
        asked.push_back(name ? name : L"");
        auto found = name ? by_name.find(name) : by_name.end();
        return found == by_name.end() ? nullptr : found->second;
    }

    std::map<std::wstring, plix::plixIMediaObject*> by_name;
    std::vector<std::wstring> asked;
};

/// A list of media the test gives.
class TestMediaList final : public plix::plixIMediaList {
public:
    ~TestMediaList() = default;
    plix::plixIMediaObject* item(int index) override
    {
        return index >= 0 && index < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(index)] : nullptr;
    }

    std::vector<plix::plixIMediaObject*> entries;
};

/// An idle motion's description with values the test sets.
class TestIdleMotion final : public plix::plixIIdleMotion {
public:
    ~TestIdleMotion() = default;
    plix::plixIMediaObject* motion() override { return motion_object; }
    std::uint32_t interval() override { return interval_ms; }
    double weight() override { return weight_value; }

    plix::plixIMediaObject* motion_object = nullptr;
    std::uint32_t interval_ms = 0;
    double weight_value = 0.0;
};

/// A character media's settings as the test sets them; counts what it was told.
class TestCharacter final : public plix::plixICharacter {
public:
    ~TestCharacter() = default;
    long reserved0() override
    {
        ++reads;
        return 0;
    }
    plix::plixINamedMedia* motions() override { return names; }
    plix::plixIMediaObject* visemes() override { return visemes_object; }
    plix::plixIMediaList* idle_motions() override { return idle; }
    void turned() override { ++turns; }
    void speech_ended() override { ++speech_ends; }

    plix::plixINamedMedia* names = nullptr;
    plix::plixIMediaObject* visemes_object = nullptr;
    plix::plixIMediaList* idle = nullptr;
    int reads = 0;
    int turns = 0;
    int speech_ends = 0;
};

/// A hint as a viewport media was asked to show it.
struct ShownHint {
    plix::plixIMediaObject* object;
    long x;
    long y;
    std::wstring text;
};

/// A viewport media's camera and object lists as the test sets them, with the
/// hints it was asked to show and hide.
class TestViewport final : public plix::plixIViewport {
public:
    ~TestViewport() = default;
    void reserved0() override { }
    plix::plixIMediaObject* camera() override { return camera_object; }
    plix::plixIMediaObject** shown_objects() override { return shown ? shown->data() : nullptr; }
    plix::plixIMediaObject** hidden_objects() override { return hidden ? hidden->data() : nullptr; }
    void show_hint(plix::plixIMediaObject* object, long x, long y, const wchar_t* text) override
    {
        hints.push_back({ object, x, y, text ? text : L"" });
    }
    void reserved5() override { }
    void hide_hint() override { ++hides; }

    plix::plixIMediaObject* camera_object = nullptr;
    /// Null-terminated by the test; absent when empty optional.
    std::optional<std::vector<plix::plixIMediaObject*>> shown;
    std::optional<std::vector<plix::plixIMediaObject*>> hidden;
    std::vector<ShownHint> hints;
    int hides = 0;
};

/// Counts the ends of speech it hears.
class TestSpeechEnd final : public plix::plixISpeechEnd {
public:
    ~TestSpeechEnd() = default;
    void ended() override { ++ends; }

    int ends = 0;
};

/// The text of a text media, with values the test sets, and what the render
/// object reported of its layout.
class TestText final : public plix::plixIText {
public:
    ~TestText() = default;
    const wchar_t* text() override { return words ? words->c_str() : nullptr; }
    void reserved1() override { }
    const plix::plixTextStyle* style(int which) override
    {
        style_keys.push_back(which);
        return has_style ? &record : nullptr;
    }
    bool is_plain() override { return plain; }
    const wchar_t* tail() override { return tail_text.c_str(); }
    bool height_follows() override { return follows; }
    void background(std::uint8_t out[4]) override
    {
        for (int i = 0; i < 4; ++i)
            out[i] = colour[i];
    }
    void set_document_size(long width, long height) override { document_sizes.emplace_back(width, height); }
    void set_scroll_range(long page, long maximum) override { scroll_ranges.emplace_back(page, maximum); }

    /// Null: the media answers a null text.
    std::optional<std::wstring> words = std::wstring();
    bool plain = true;
    std::wstring tail_text;
    bool follows = false;
    bool has_style = false;
    plix::plixTextStyle record {};
    std::uint8_t colour[4] {};
    std::vector<int> style_keys;
    std::vector<std::pair<long, long>> document_sizes;
    std::vector<std::pair<long, long>> scroll_ranges;
};

/// A source with a name the test sets; keeps what set_loaded was told.
class TestSource final : public plix::plixISource {
public:
    explicit TestSource(std::wstring source_name = {}) : text(std::move(source_name)) { }
    ~TestSource() = default;
    const wchar_t* name() override { return text.empty() ? nullptr : text.c_str(); }
    void set_loaded(bool loaded) override { loaded_calls.push_back(loaded); }

    std::wstring text;
    std::vector<bool> loaded_calls;
};

/// A placement with values the test sets. A size the render object reports is
/// kept as the media's size and recorded; when given, echo runs after each.
class TestPlacement final : public plix::plixIPlacement {
public:
    ~TestPlacement() = default;
    void top_left(long* out_x, long* out_y) override
    {
        *out_x = x;
        *out_y = y;
    }
    void set_size(long w, long h) override
    {
        width = w;
        height = h;
        reported.emplace_back(w, h);
        if (echo)
            echo();
    }
    void size(long* out_width, long* out_height) override
    {
        *out_width = width;
        *out_height = height;
    }
    long depth() override { return layer_depth; }
    bool visible() override { return shown; }
    double opacity() override { return alpha; }

    long x = 0;
    long y = 0;
    long width = 0;
    long height = 0;
    long layer_depth = 0;
    bool shown = true;
    double alpha = 1.0;
    std::vector<std::pair<long, long>> reported;
    std::function<void()> echo;
};

/// The 3D side of a media object: the scene it belongs to and its visibility,
/// as the test sets them, and how often the render object refreshed it.
class Test3DProperties final : public plix::plixI3DProperties {
public:
    ~Test3DProperties() = default;
    void reserved0() override { }
    plix::plixIMediaObject* scene() override { return scene_object; }
    bool visible() override { return shown; }
    void refresh() override { ++refreshes; }
    std::uintptr_t tag() override { return tag_value; }
    void collided() override { ++collisions; }
    plix::plixILightSet* light_set() override { return light_set_object; }
    plix::plixIMaterialRecord* material(std::uint8_t index) override
    {
        material_indexes.push_back(index);
        auto found = materials.find(index);
        return found == materials.end() ? nullptr : found->second;
    }
    plix::plixIMediaObject* motion() override { return motion_object; }
    void mark_reached() override { ++marks_reached; }

    plix::plixIMediaObject* scene_object = nullptr;
    bool shown = true;
    int refreshes = 0;
    std::uintptr_t tag_value = 0;
    int collisions = 0;
    /// The materials by submesh index, and the indexes asked for.
    std::map<int, plix::plixIMaterialRecord*> materials;
    std::vector<int> material_indexes;
    plix::plixIMediaObject* motion_object = nullptr;
    int marks_reached = 0;
    plix::plixILightSet* light_set_object = nullptr;
};

/// A shadow source the test fills in.
class TestShadowSource final : public plix::plixIShadowSource, public plix::plixILight {
public:
    ~TestShadowSource() = default;
    int kind() override { return kind_value; }
    void position(double out[4]) override { std::copy(plane, plane + 4, out); }
    std::uint32_t colour() override { return colour_word; }
    plix::plixIMediaObject* light_media() override { return lights_media; }
    plix::plixIShadowSource* descriptor() override { return this; }

    int kind_value = 0;
    double plane[4] { 0, 0, 1, 0 };
    std::uint32_t colour_word = 0;
    plix::plixIMediaObject* lights_media = nullptr;
};

/// A light set whose list holds the lights the test gives; without lights the
/// list answers its own source.
class TestLightSet final : public plix::plixILightSet, public plix::plixILightList {
public:
    ~TestLightSet() = default;
    plix::plixILightList* lights() override { return this; }
    int kind() override { return own.kind(); }
    void position(double out[4]) override { own.position(out); }
    std::uint32_t colour() override { return own.colour(); }
    plix::plixIMediaObject* light_media() override { return own.light_media(); }
    plix::plixILight* light(int index) override
    {
        return index >= 0 && index < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(index)] : nullptr;
    }

    TestShadowSource own;
    std::vector<TestShadowSource*> entries;
};

/// A submesh's material with colours the test sets (red, green, blue, alpha).
class TestMaterialRecord final : public plix::plixIMaterialRecord {
public:
    ~TestMaterialRecord() = default;
    void diffuse(std::uint8_t out[4]) override { copy(diffuse_rgba, out); }
    void ambient(std::uint8_t out[4]) override { copy(ambient_rgba, out); }
    void specular(std::uint8_t out[4]) override { copy(specular_rgba, out); }
    void emissive(std::uint8_t out[4]) override { copy(emissive_rgba, out); }
    void reserved4() override { }
    double power() override { return power_value; }
    plix::plixIMediaObject* map(int slot) override
    {
        auto found = maps.find(slot);
        return found == maps.end() ? nullptr : found->second;
    }

    std::uint8_t diffuse_rgba[4] {};
    std::uint8_t ambient_rgba[4] {};
    std::uint8_t specular_rgba[4] {};
    std::uint8_t emissive_rgba[4] {};
    double power_value = 0.0;
    std::map<int, plix::plixIMediaObject*> maps;

private:
    static void copy(const std::uint8_t* from, std::uint8_t* out)
    {
        for (int i = 0; i < 4; ++i)
            out[i] = from[i];
    }
};

/// A timeline with a duration the test sets; counts what it was told.
class TestTimeline final : public plix::plixITimeline {
public:
    ~TestTimeline() = default;
    long duration() override { return milliseconds; }
    void reserved1() override { }
    void loaded() override { ++loads; }
    void started() override { ++starts; }
    void finished() override { ++finishes; }

    long milliseconds = 0;
    int loads = 0;
    int starts = 0;
    int finishes = 0;
};

/// A button state the test sets.
class TestButton final : public plix::plixIButton {
public:
    ~TestButton() = default;
    void reserved0() override { }
    void reserved1() override { }
    bool reserved2() override { return false; }
    bool enabled() override { return is_enabled; }

    bool is_enabled = true;
};

/// A camera media's settings as the test sets them, with what was reported.
class TestCamera final : public plix::plixICamera {
public:
    ~TestCamera() = default;
    long fov() override { return degrees; }
    void set_fov(long value) override { reported_fov.push_back(value); }
    void target(double* x, double* y, double* z) override
    {
        *x = at[0];
        *y = at[1];
        *z = at[2];
    }
    void set_target(double x, double y, double z) override { reported_targets.push_back({ x, y, z }); }
    plix::plixIMediaObject* controller() override { return controller_object; }

    long degrees = 0;
    double at[3] {};
    plix::plixIMediaObject* controller_object = nullptr;
    std::vector<long> reported_fov;
    std::vector<std::vector<double>> reported_targets;
};

class RecordingMediaObject final : public plix::plixIMediaObject {
public:
    explicit RecordingMediaObject(std::uint16_t media_type, std::vector<plix::plixIMediaObject*> kids = {},
        plix::plixIMediaObject* parent_object = nullptr)
        : m_children(std::move(kids))
        , m_parent(parent_object)
    {
        type = media_type;
    }
    ~RecordingMediaObject() = default;

    plix::plixIMediaObject* parent() override { return counted("parent", m_parent); }
    void reserved1() override { count("reserved1"); }
    void reserved2() override { count("reserved2"); }
    void children(std::vector<plix::plixIMediaObject*>& out) override
    {
        count("children");
        out = m_children;
    }
    void reserved4() override { count("reserved4"); }
    /// Null when the test asked for no array.
    plix::plixIMediaObject** children_array() override
    {
        count("children_array");
        if (no_array)
            return nullptr;
        auto* array = new plix::plixIMediaObject*[m_children.size() + 1];
        for (std::size_t i = 0; i < m_children.size(); ++i)
            array[i] = m_children[i];
        array[m_children.size()] = nullptr;
        return array;
    }
    void release_children(plix::plixIMediaObject** array) override
    {
        count("release_children");
        delete[] array;
    }
    int value_property(const char* name) override { return counted("value_property", find(values, name, 0)); }
    int int_property(const char* name) override { return counted("int_property", find(values, name, 0)); }
    double double_property(const char* name) override
    {
        return counted("double_property", find(doubles, name, 0.0));
    }
    const wchar_t* text_property(const char* name) override
    {
        count("text_property");
        std::lock_guard lock(m_lock);
        auto found = name ? texts.find(name) : texts.end();
        return found == texts.end() ? nullptr : found->second.c_str();
    }
    plix::plixIMediaObject* object_property(const char* name) override
    {
        return counted<plix::plixIMediaObject*>("object_property", find<plix::plixIMediaObject*>(objects, name, nullptr));
    }
    void set_value_property(const char* name, int value) override { store("set_value_property", values, name, value); }
    void set_text_property(const char* name, const wchar_t* value) override
    {
        store("set_text_property", texts, name, std::wstring(value ? value : L""));
    }
    void set_double_property(const char* name, double value) override
    {
        store("set_double_property", doubles, name, value);
    }
    void set_object_property(const char* name, plix::plixIMediaObject* value) override
    {
        store("set_object_property", objects, name, value);
    }
    /// The next of the listener values the test queued (null once they run out).
    void* listener_value(int key) override
    {
        count("listener_value");
        std::lock_guard lock(m_lock);
        listener_keys.push_back(key);
        if (listener_values.empty())
            return nullptr;
        void* value = listener_values.front();
        listener_values.erase(listener_values.begin());
        return value;
    }
    plix::plixISource* source() override { return counted<plix::plixISource*>("source", source_object); }
    plix::plixIPlacement* placement() override
    {
        return counted<plix::plixIPlacement*>("placement", placement_object);
    }
    bool speakable() override { return counted("speakable", can_speak); }
    plix::plixIPlayback* playback() override { return counted<plix::plixIPlayback*>("playback", playback_object); }
    plix::plixIFocusSink* focus_sink() override
    {
        return counted<plix::plixIFocusSink*>("focus_sink", focus_sink_object);
    }
    plix::plixIButton* button() override { return counted<plix::plixIButton*>("button", button_object); }
    plix::plixI3DProperties* properties_3d() override
    {
        return counted<plix::plixI3DProperties*>("properties_3d", properties_3d_object);
    }
    plix::plixIText* text() override { return counted<plix::plixIText*>("text", text_object); }
    plix::plixIEdit* edit() override { return counted<plix::plixIEdit*>("edit", edit_object); }
    plix::plixICamera* camera() override { return counted<plix::plixICamera*>("camera", camera_object); }
    plix::plixIViewport* viewport() override { return counted<plix::plixIViewport*>("viewport", viewport_object); }
    plix::plixICharacter* character() override
    {
        return counted<plix::plixICharacter*>("character", character_object);
    }
    void reserved29() override { count("reserved29"); }
    plix::plixITimeline* timeline() override { return counted<plix::plixITimeline*>("timeline", timeline_object); }
    plix::plixIScriptSink* script_sink() override
    {
        return counted<plix::plixIScriptSink*>("script_sink", script_sink_object);
    }
    plix::plixIBrowserEventSink* browser_event_sink() override
    {
        return counted<plix::plixIBrowserEventSink*>("browser_event_sink", browser_sink_object);
    }
    plix::plixIChannel* plugin_channel() override
    {
        return counted<plix::plixIChannel*>("plugin_channel", channel_object);
    }
    plix::plixISpeechEnd* speech_end() override { return counted<plix::plixISpeechEnd*>("speech_end", speech_end_object); }
    plix::plixIIdleMotion* idle_motion() override
    {
        return counted<plix::plixIIdleMotion*>("idle_motion", idle_motion_object);
    }
    void reserved36() override { count("reserved36"); }
    void reserved37() override { count("reserved37"); }
    void reserved38() override { count("reserved38"); }
    void reserved39() override { count("reserved39"); }
    void reserved40() override { count("reserved40"); }
    void reserved41() override { count("reserved41"); }
    /// The test's object of that key in keyed_objects; null when there is none.
    void* object_by_key(int key) override
    {
        count("object_by_key");
        std::lock_guard lock(m_lock);
        auto found = keyed_objects.find(key);
        return found == keyed_objects.end() ? nullptr : found->second;
    }
    /// The std::any of that name in named_values; null when there is none.
    const void* named_value(const char* name) override
    {
        count("named_value");
        std::lock_guard lock(m_lock);
        auto found = name ? named_values.find(name) : named_values.end();
        return found == named_values.end() ? nullptr : static_cast<const void*>(&found->second);
    }

    /// Appends a child to what the children operations answer.
    void add_child(plix::plixIMediaObject* child)
    {
        std::lock_guard lock(m_lock);
        m_children.push_back(child);
    }

    /// How often the operation was called.
    int calls(const std::string& operation)
    {
        std::lock_guard lock(m_lock);
        auto found = m_counts.find(operation);
        return found == m_counts.end() ? 0 : found->second;
    }

    /// children_array answers null.
    bool no_array = false;
    plix::plixISource* source_object = nullptr;
    plix::plixIPlacement* placement_object = nullptr;
    plix::plixIPlayback* playback_object = nullptr;
    plix::plixIChannel* channel_object = nullptr;
    plix::plixIText* text_object = nullptr;
    plix::plixIFocusSink* focus_sink_object = nullptr;
    plix::plixIEdit* edit_object = nullptr;
    plix::plixIScriptSink* script_sink_object = nullptr;
    plix::plixIBrowserEventSink* browser_sink_object = nullptr;
    /// What object_by_key answers, by key.
    std::map<int, void*> keyed_objects;
    plix::plixI3DProperties* properties_3d_object = nullptr;
    plix::plixIButton* button_object = nullptr;
    plix::plixICamera* camera_object = nullptr;
    plix::plixITimeline* timeline_object = nullptr;
    plix::plixICharacter* character_object = nullptr;
    plix::plixIViewport* viewport_object = nullptr;
    plix::plixISpeechEnd* speech_end_object = nullptr;
    plix::plixIIdleMotion* idle_motion_object = nullptr;
    /// What speakable answers.
    bool can_speak = false;
    /// Named properties, by the narrow name (values serve operations 7 and 8).
    std::map<std::string, int> values;
    std::map<std::string, double> doubles;
    std::map<std::string, std::wstring> texts;
    std::map<std::string, plix::plixIMediaObject*> objects;
    std::map<std::string, std::any> named_values;
    std::vector<void*> listener_values;
    std::vector<int> listener_keys;

private:
    template <class Value>
    Value find(const std::map<std::string, Value>& table, const char* name, Value otherwise)
    {
        std::lock_guard lock(m_lock);
        auto found = name ? table.find(name) : table.end();
        return found == table.end() ? otherwise : found->second;
    }
    template <class Value>
    void store(const char* operation, std::map<std::string, Value>& table, const char* name, Value value)
    {
        count(operation);
        std::lock_guard lock(m_lock);
        if (name)
            table[name] = value;
    }

    void count(const char* operation)
    {
        std::lock_guard lock(m_lock);
        ++m_counts[operation];
    }
    template <class Result>
    Result counted(const char* operation, Result result)
    {
        count(operation);
        return result;
    }

    std::recursive_mutex m_lock;
    std::map<std::string, int> m_counts;
    std::vector<plix::plixIMediaObject*> m_children;
    plix::plixIMediaObject* m_parent;
};

}
