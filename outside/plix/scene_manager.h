#pragma once

// The scene manager: scene documents (outside/plix/FORMAT.md) read through
// the resource manager into media objects, whose render objects it has the
// render manager make, load and destroy. Composition A is the user interface
// ("ui:ui.xml"), composition B the open module's "scene.xml" or the page a
// link led to. Each frame it reads one batch of input events, hands clicks to
// what is under them, and steps the audio and video render objects.
//
// Called on the render thread (and before the render loop starts).

#include "src/interfaces/plix_scene_manager.h"
#include "outside/plix/scene_document.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kav {
class kavContext;
}

namespace plix {

class MediaObject;

/// One scene document's media objects, the root composition first; their
/// render objects go with it.
struct KAV_EXPORT Scene {
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene();

    void destroy_render_objects();
    /// The media objects that are not compositions, in document order.
    std::vector<MediaObject*> media();
    /// A line into the message log (or the trace without one).
    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

    std::wstring reference;
    long width = 0;
    long height = 0;
    SceneColour background;
    std::vector<std::unique_ptr<MediaObject>> objects;
    /// The media that start playing when the scene starts.
    std::vector<MediaObject*> autoplay;
    /// Started (its media play); the frame time it started at, all ones until its first frame.
    bool started = false;
    std::uint64_t started_at = ~std::uint64_t(0);
};

class KAV_EXPORT SceneManager final : public plixISceneManager {
public:
    explicit SceneManager(kav::kavContext& context);
    ~SceneManager();

    /// The document becomes composition A and its media start.
    void load_document(const wchar_t* url) override;
    void reserved1() override { }
    /// The module's "scene.xml" becomes composition B; its media wait for set_state(0).
    void module_opened() override;
    void reserved3() override { }
    void reserved4() override { }
    /// 0: the media of composition B that the document says play start.
    void set_state(int state) override;
    void update(std::uint64_t microseconds, int* out) override;
    plixIMediaObject* get_composition_a() override { return root(m_a.get()); }
    plixIMediaObject* get_composition_b() override { return root(m_b.get()); }
    void reserved9() override { }
    void reserved10() override { }
    void reserved11() override { }
    void reserved12() override { }
    void reserved13() override { }
    plixIMediaObject* get_composition_c() override { return nullptr; }
    /// Resumes what on_deactivate paused.
    void on_activate() override;
    /// Pauses the playing media.
    void on_deactivate() override;
    void report_event(const wchar_t* name, ...) override;
    void report_resource_event(const wchar_t* name, ...) override;
    /// The module's render objects and media objects go.
    void module_opening() override;

    /// The render objects of both compositions.
    std::size_t render_object_count() const;
    Scene* scene_a() const { return m_a.get(); }
    Scene* scene_b() const { return m_b.get(); }

private:
    static plixIMediaObject* root(Scene* scene);
    std::unique_ptr<Scene> read_scene(const std::wstring& reference);
    void show(Scene& scene);
    /// Replaces the slot's scene with the document's; false, the old scene kept, when it is refused.
    bool load_into(std::unique_ptr<Scene>& slot, const std::wstring& reference);
    void start(Scene* scene);
    /// The character says the audio: its line plays and its talk motion runs until the line ends.
    void say(MediaObject& character, MediaObject& audio);
    /// Says the lines whose delay has passed since the scene started.
    void say_lines(Scene& scene, std::uint64_t microseconds);
    /// Shows the user interface's idle media only while no module is open, on
    /// the background of the module's scene (else the interface's).
    void show_idle();
    void read_events();
    /// Shows an edit field's value read back in the scene's texts that show that field.
    void show_value(Scene& scene, const std::string& field, const std::wstring& value);
    void reload();
    /// Tells the SCORM run time (through the bridge) which module is now played.
    void tell_scorm_run_time();
    void click(long x, long y);
    void log_event(const char* kind, const wchar_t* name, va_list arguments);

    kav::kavContext& m_context;
    std::unique_ptr<Scene> m_a;
    std::unique_ptr<Scene> m_b;
    /// A scene document a click's link named; loaded after the event batch.
    std::wstring m_link;
};

/// The scene manager CreateSceneManager made; null before or after.
KAV_EXPORT SceneManager* current_scene_manager();

}
