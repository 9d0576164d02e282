#pragma once

#include "src/rtl/stream.h"
#include "src/rtl/tmpfile.h"
#include "src/zel/controls/control.h"
#include "src/zel/controls/quicktime_api.h"
#include "src/zel/controls/windowed_facet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace zel {

/// The message that has a QuickTime player's window open a movie on its own
/// thread: wParam is the NUL-ended wide path; the result is 1 when it opened.
enum quicktime_message : unsigned {
    WM_ZEL_OPEN_MOVIE = 3031,
};

/// Playback of something that runs in time: loop, rate and pause state.
class KAV_EXPORT Continuous {
public:
    virtual ~Continuous();

    virtual void play() = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void set_loop(bool loop) { m_loop = loop; }
    virtual bool loop() { return m_loop; }
    virtual void set_rate(float rate) { m_rate = rate; }
    virtual float rate() { return m_rate; }
    virtual float duration() = 0;
    virtual void position(float seconds) = 0;
    virtual float position() = 0;
    virtual void volume(float) { }
    virtual float volume() { return 0.0f; }

protected:
    bool m_loop = false;
    float m_rate = 0.5f;
    /// Changed by update on the render thread at a movie's end, read by other threads (paused()).
    std::atomic<bool> m_paused { true };
};

/// What a QuickTime VR panorama reports: node changes and hot spots. Called on the GUI thread.
class KAV_EXPORT QuickTimeNotify {
public:
    virtual ~QuickTimeNotify();

    virtual bool on_leaving_node(long node) = 0;
    virtual bool on_entering_node(long node) = 0;
    /// False cancels the trigger.
    virtual bool on_trigger_hotspot(long hot_spot) = 0;
    /// flags: 0 the mouse enters the hot spot, 2 it leaves it.
    virtual void on_over_hotspot(long hot_spot, long flags) = 0;
};

/// A QuickTime movie or QuickTime VR panorama in the scene.
class KAV_EXPORT QuickTimePlayer : public QuickTimeNotify,
                                   public Continuous,
                                   public virtual Control,
                                   public virtual Facet {
public:
    ~QuickTimePlayer() override;

    /// The listener's answers; true without a listener.
    bool on_leaving_node(long node) override;
    bool on_entering_node(long node) override;
    bool on_trigger_hotspot(long hot_spot) override;
    void on_over_hotspot(long hot_spot, long flags) override;

    virtual bool open_movie(std::shared_ptr<kav::Stream> stream) = 0;
    /// The UTF-16 path of a movie file.
    virtual bool open_movie(const unsigned short* path) = 0;
    virtual void close_movie() = 0;
    /// -1 without a panorama.
    virtual long set_node_id(long node) = 0;
    virtual long get_node_id() = 0;
    /// The hot spot under the mouse, 0 when none.
    virtual long hot_spot() = 0;
    virtual double pan_angle() = 0;
    virtual double pan_angle(double angle) = 0;
    virtual double tilt_angle() = 0;
    virtual double tilt_angle(double angle) = 0;
    virtual double field_of_view() = 0;
    virtual double field_of_view(double angle) = 0;
    /// Sets the listener (null for none); it must outlive the player or be replaced first.
    virtual void advise(QuickTimeNotify* listener) { m_listener = listener; }
    virtual std::pair<long, long> get_native_size() = 0;
    /// Ends a drag in the window; with leave true the mouse also leaves it.
    virtual void release_mouse(bool leave) = 0;
    virtual void set_focus() = 0;

protected:
    QuickTimeNotify* m_listener = nullptr;
};

/// A new QuickTime player: QuickTime's, made on the GUI thread, where QuickTime
/// initialises; else one that plays movies through the media stack
/// (MediaQuickTimePlayer, always on Linux).
KAV_EXPORT std::shared_ptr<QuickTimePlayer> create_quicktime_player();

namespace ax {

/// The QuickTime player: QuickTime draws into a graphics world over the
/// capture bitmap, which is copied into the facet's texture. A panorama turns
/// by itself while it plays and takes the mouse in its window.
///
/// Threads: the window, opening, size changes and mouse messages run on the
/// GUI thread; update and render on the render thread; playback on the
/// caller's. QuickTime calls are serialised by the player's own lock, always
/// taken after the capture lock and never held while waiting for the GUI thread.
class KAV_EXPORT axQuickTimePlayer : public QuickTimePlayer, public WindowedFacet {
public:
    /// Registers "QT_WndClass" when it is not yet.
    explicit axQuickTimePlayer(const qt::api& api);
    ~axQuickTimePlayer() override;

    bool create(long x, long y, long w, long h) override;
    void destroy() override;

    void play() override;
    void stop() override;
    void pause() override;
    float duration() override;
    void position(float seconds) override;
    float position() override;
    void volume(float volume) override;
    float volume() override;

    void on_over_hotspot(long hot_spot, long flags) override;
    bool open_movie(std::shared_ptr<kav::Stream> stream) override;
    bool open_movie(const unsigned short* path) override;
    void close_movie() override;
    long set_node_id(long node) override;
    long get_node_id() override;
    long hot_spot() override { return m_hot_spot; }
    double pan_angle() override;
    double pan_angle(double angle) override;
    double tilt_angle() override;
    double tilt_angle(double angle) override;
    double field_of_view() override;
    double field_of_view(double angle) override;
    std::pair<long, long> get_native_size() override;
    void release_mouse(bool leave) override;
    void set_focus() override;

    void on_size_change() override;
    void update(std::uint64_t time) override;
    void render(RenderDevice& device) override;
    void on_paint() override { }
    bool process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

    bool paused() const { return m_paused; }
    bool has_panorama() const { return m_vr != nullptr; }
    const std::wstring& path() const { return m_path; }

private:
    /// The opening on the window's thread; 1 when the movie opened.
    LRESULT open_file(const wchar_t* path);
    /// Controller, QuickTime VR settings and callbacks for the current box; under the QuickTime lock.
    void attach_controller();
    void close_movie_locked();
    qt::Rect facet_box() const;
    /// The cursor in the window's client coordinates.
    POINT client_cursor() const;
    void stop_hot_spot_timer();

    void on_mouse_move(LPARAM lparam);
    void on_button_down(LPARAM lparam);
    void on_button_up();
    void on_mouse_leave(LPARAM lparam);

    static void mouse_within_intercept(qt::QTVRInstance, qt::QTVRInterceptRecord*, std::intptr_t, qt::Boolean*);
    static void trigger_intercept(qt::QTVRInstance, qt::QTVRInterceptRecord* message, std::intptr_t refcon,
        qt::Boolean* cancel);
    static qt::OSErr over_hot_spot(qt::QTVRInstance, std::uint32_t hot_spot, std::uint32_t flags, std::intptr_t refcon);
    static qt::OSErr entering_node(qt::QTVRInstance, std::uint32_t node, std::intptr_t refcon);
    static qt::OSErr leaving_node(qt::QTVRInstance, std::uint32_t, std::uint32_t, qt::Boolean*, std::intptr_t);
    static qt::OSErr drawing_complete(qt::Movie, std::intptr_t refcon);

    const qt::api& m_qt;
    std::recursive_mutex m_qt_lock;
    std::wstring m_path;
    qt::Movie m_movie = nullptr;
    qt::MovieController m_controller = nullptr;
    qt::QTVRInstance m_vr = nullptr;
    qt::GWorldPtr m_world = nullptr;
    qt::Track m_vr_track = nullptr;
    std::int16_t m_resource_id = 0;
    std::int16_t m_file_reference = 0;
    std::int32_t m_hot_spot = 0;
    bool m_mouse_entered = false;
    bool m_button_down = false;
    bool m_hot_spot_timer = false;
    std::int32_t m_direction = 1;
    float m_turned = 0.0f;
    kav::TmpFile m_tmp_file;
};

}

}
