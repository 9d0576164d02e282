#pragma once

#include "src/rtl/self_allocate.h"
#include "src/rtl/thread_of_control.h"
#include "src/zel/algebra.h"
#include "src/zel/render_device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

class Camera;
class Facet;
class Layer;
class Updatable;

/// Says that what the stage shows has changed, or may have, from any thread:
/// whatever changes a facet, a layer, a texture's pixels, a vertex buffer, the
/// camera or the window's picture (an expose, a resize, input) calls it. The
/// render loop draws and presents a frame only when it was called since the
/// frame the loop drew last.
KAV_EXPORT void mark_stage_changed();
/// How many times the stage was said to have changed; never 0.
KAV_EXPORT std::uint64_t stage_changes();
/// Keeps every frame drawn while held, for what changes the picture where no
/// mark can follow it (a texture in another's hands); calls pair true, false.
KAV_EXPORT void hold_stage_live(bool hold);

/// The engine's render thread: an active object whose worker runs a frame
/// loop. Each frame it dispatches at most one queued message, lets the
/// registered objects advance (Update) and draws the layers from the largest
/// depth to the smallest through the render device (Render), then sleeps
/// until the frame's start plus 1/fps on the monotonic clock. A slow frame is
/// followed at once by the next; no frame is skipped. Render runs, and the
/// frame is presented, only when the stage changed since the last frame drawn
/// (mark_stage_changed), or while a dialog of the chooser program is open
/// (win32::chooser_open): a still stage costs its updates only.
///
/// There is one per process; it registers itself in the engine context. The
/// player's render manager derives from it, supplies change_mode and overrides
/// dispatch_message and Update, calling the base versions for what it leaves.
///
/// Order of use: construct (paused), set_mode, init, start the thread, then
/// pause(false); at shutdown pause(true), kill, wait for the thread, destroy.
///
/// The layer list and the update registrations have no lock: they change on
/// the render thread or while the loop is paused. pause, kill, set_fps, the
/// camera, colour and matrix setters and the message queue may be used from
/// any thread.
class KAV_EXPORT RenderMng : public kav::ThreadOfControl, public kav::self_allocate {
public:
    using time_type = std::uint64_t;

    explicit RenderMng(const std::wstring& device_name);
    ~RenderMng() override;

    /// Raises the kill counter and wakes a paused loop and any caller waiting in pause.
    void kill() override;

    /// Makes the device by name, then sets it up on the mode's window; false
    /// when no device could be made, otherwise the device's set_display result.
    bool init(const std::wstring& device_name, const DeviceMode& mode);
    /// Makes the device by name and initialises it; empty when nothing answers the name.
    std::shared_ptr<RenderDevice> create_device(const std::wstring& device_name);
    std::shared_ptr<RenderDevice> get_device() const { return m_device; }

    /// Stores the mode and aims the default camera at it: an orthographic
    /// view of width by height pixels. The device is not changed.
    /// Any thread may read the mode while another sets it.
    void set_mode(const DeviceMode& mode);
    DeviceMode get_mode() const;
    void* window() const { return get_mode().window; }
    /// Applies a new mode to the device; the deriving render manager supplies it.
    virtual bool change_mode(const DeviceMode& mode) = 0;

    /// Frames per second; 0 or less runs frames back to back.
    void set_fps(long fps) { m_fps.store(fps); }
    long get_fps() const { return m_fps.load(); }

    /// Pauses or resumes the loop. Pausing with wait blocks until the frame in
    /// progress has ended or the loop is paused (at once when the loop is not running).
    void pause(bool pause, bool wait);
    bool is_pause() const { return m_paused.load(); }
    /// Runs work on the calling thread in the render thread's stead while the
    /// loop is paused (or not running): no frame starts until it returns, and
    /// it holds the device's lock. False, with nothing run, while the loop
    /// runs frames, on the render thread, without a device, or when the frame
    /// in progress as the pause came does not end within a few seconds.
    bool run_while_paused(const std::function<void(RenderDevice&)>& work);
    /// Whether the loop was told to end.
    bool is_stopping() const { return killed(); }

    void set_trace_level(long level) { m_trace_level = level; }
    /// The colour each frame is cleared to.
    void set_bg_color(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    /// The world transform of every layer; also handed to the device's adjust.
    void set_world_mat(const mat4& matrix);
    const mat4& get_world_mat() const { return m_world; }
    void set_camera(std::shared_ptr<Camera> camera);
    std::shared_ptr<Camera> get_camera() const;
    /// The time handed to the current frame, in microseconds of running time (paused time left out);
    /// it advances in whole milliseconds.
    time_type get_current_time() const { return m_current_time.load(); }

    /// The layer of that depth; made and put in depth order when create is
    /// true and there is none, else empty.
    virtual std::shared_ptr<Layer> get_layer(long depth, bool create);
    /// Takes the facet off the layer of its depth and puts it last on the layer of the new one.
    virtual void set_facet_depth(std::shared_ptr<Facet> facet, long depth);
    /// The nearest facet covering the point: layers from the smallest depth, each from its last facet.
    std::shared_ptr<Facet> get_facet_under(int x, int y);
    /// Clears every layer and drops them all.
    void clear_all_layers();

    /// Calls the object's update once per frame, in registration order, until
    /// it goes away or is removed. An object registered twice is updated twice.
    virtual void add_updatable(std::shared_ptr<Updatable> object);
    /// Removes the first registration of the object.
    virtual void remove_updatable(std::shared_ptr<Updatable> object);

    /// Accepted and not kept: always false.
    bool subscribe(std::function<void(time_type)> function);
    bool unsubscribe(std::function<void(time_type)> function);

    /// One frame's update, between the device's begin_scene and end_scene.
    void update_screen(time_type time);
    /// One frame's drawing: camera matrices, a cleared frame, the layers.
    void render_screen(time_type time);
    /// render_screen when the stage changed since the last frame it drew.
    void render_changed_screen(time_type time);
    /// Advances the registered objects; an exception ends this frame's update.
    virtual void Update(time_type time);
    /// Draws the layers, farthest first; a layer that throws is traced and the next one drawn.
    virtual void Render(time_type time, RenderDevice& device);

    /// Passes of the loop since the thread started.
    std::uint64_t frame_count() const { return m_frame_count.load(); }

protected:
    /// Hands notification events (codes 0 and 1) to every layer and returns 0;
    /// any other message is not handled: -1.
    long dispatch_message(message_ptr message) override;
    void thread_proc_impl() override;
    void work_thread_proc();

private:
    using clock = std::chrono::steady_clock;

    /// Sleeps until the deadline or the kill.
    void sleep_until(clock::time_point deadline);
    /// Wakes everyone waiting for the end of a frame or the paused state.
    void signal_paused();
    bool killed() const { return m_kill.load() != 0; }

    std::list<std::weak_ptr<Updatable>> m_updatables;
    std::shared_ptr<RenderDevice> m_device;
    std::shared_ptr<Camera> m_default_camera;
    std::shared_ptr<Camera> m_camera;
    std::wstring m_device_name;
    DeviceMode m_mode {};
    mat4 m_world;
    std::atomic<long> m_fps { 25 };
    std::atomic<bool> m_paused { true };
    /// Guards the pause handshake and the two signals.
    mutable std::mutex m_state_lock;
    std::condition_variable m_resume_signal;
    std::condition_variable m_paused_signal;
    /// Raised with every paused signal; pause(true, true) waits for it to move.
    std::uint64_t m_paused_generation = 0;
    bool m_loop_running = false;
    /// Set while the loop waits to be resumed, from the paused signal it gave
    /// before: no frame runs until it has seen the pause lifted, so a pause
    /// asked for meanwhile is acknowledged already.
    bool m_loop_parked = false;
    /// Held by the loop for each frame it runs (and while it makes its
    /// device), and by run_while_paused.
    std::recursive_timed_mutex m_frame_lock;
    /// Guards the mode, the camera, the world matrix and the background colour.
    mutable std::mutex m_view_lock;
    std::vector<std::shared_ptr<Layer>> m_layers;
    /// In 100-ns units.
    std::uint64_t m_running_time = 0;
    std::atomic<std::uint64_t> m_frame_count { 0 };
    long m_trace_level = 0;
    std::uint32_t m_bg_red = 0;
    std::uint32_t m_bg_green = 0;
    std::uint32_t m_bg_blue = 0;
    /// In 100-ns units.
    std::uint64_t m_pause_time = 0;
    std::atomic<time_type> m_current_time { 0 };
    /// stage_changes() when the last frame drawn began; 0 before the first,
    /// and after a frame cut short by an exception.
    std::uint64_t m_drawn_changes = 0;
};

}
