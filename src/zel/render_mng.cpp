/*
 * Advances registered objects and draws depth-ordered layers through one render device, pass after
 * pass on a worker thread. An unpaused pass takes at most one queued message, runs update_screen
 * and then render_changed_screen, which draws when the stage-change counter has moved, frames are
 * held live or a chooser dialog is open. Three locks divide the shared state: the frame lock
 * covers a running frame, the state lock the pause handshake, the view lock the mode, camera,
 * world matrix and background colour. The loop starts paused, so no frame runs before
 * pause(false).
 */
#include "src/zel/render_mng.h"

#include "platform/com/objbase.h"
#include "platform/win32/shell.h"
#include "platform/win32/timed_lock.h"
#include "platform/win32/winuser.h"
#include "src/application.h"
#include "src/context.h"
#include "src/rtl/boundary.h"
#include "src/rtl/thread_prior.h"
#include "src/rtl/trace.h"
#include "src/zel/camera.h"
#include "src/zel/events.h"
#include "src/zel/facet.h"
#include "src/zel/layer.h"
#include "src/zel/updatable.h"
#include "src/zel/zel_api.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>

namespace zel {

namespace {

const wchar_t* const default_camera_name = L"Default camera";

/// The longest run_while_paused waits for the frame in progress to end.
constexpr auto frame_end_limit = std::chrono::seconds(5);

/// 100-ns units, the unit of the running time, in a millisecond.
constexpr std::uint64_t ticks_per_millisecond = 10'000;

/// The monotonic clock in whole milliseconds: the running time is measured in
/// these steps, so the time handed to a frame advances by whole milliseconds.
std::uint64_t milliseconds_now()
{
    auto count = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
    // A count of zero or below becomes 0, so the conversion to unsigned cannot wrap to a huge
    // time.
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

// Starts at 1 because m_drawn_changes uses 0 for "nothing drawn yet"; the two therefore differ on
// the first frame and it is drawn.
std::atomic<std::uint64_t> g_stage_changes { 1 };
// A count rather than a flag, so overlapping holds from several callers stay in force until the
// last one is released.
std::atomic<long> g_live_holds { 0 };

/// 100-ns units of the milliseconds from start to end.
std::uint64_t ticks_between(std::uint64_t start, std::uint64_t end)
{
    // Times of 100 and 140 ms give 40 * 10,000 = 400,000 units. An end at or before the start
    // gives 0 instead of an unsigned wrap.
    return end > start ? (end - start) * ticks_per_millisecond : 0;
}

}

void mark_stage_changed()
{
    // Release pairs with the acquire in stage_changes: a loop that sees the new count also sees
    // what the caller wrote before it. Mark after making a change, not before.
    g_stage_changes.fetch_add(1, std::memory_order_release);
}

std::uint64_t stage_changes()
{
    return g_stage_changes.load(std::memory_order_acquire);
}

void hold_stage_live(bool hold)
{
    g_live_holds.fetch_add(hold ? 1 : -1, std::memory_order_acq_rel);
}

// Leaves the manager without a device; init or create_device makes one, and otherwise the worker
// makes it from the name kept here.
RenderMng::RenderMng(const std::wstring& device_name)
    : m_device_name(device_name)
{
    m_name = "RenderMng";
    zelContext::instance().render_manager = this;
    m_default_camera = Camera::create_camera(default_camera_name);
    m_camera = m_default_camera;
}

RenderMng::~RenderMng()
{
    m_device.reset();
    m_device_name.clear();
    m_layers.clear();
    if (zelContext::is_init()) {
        zelContext& context = zelContext::instance();
        // Cleared only while it still points here, so the registration of another manager survives
        // this destructor.
        if (context.render_manager == this)
            context.render_manager = nullptr;
        context.device.reset();
        context.texture_manager.reset();
        context.env_indep.reset();
    }
}

void RenderMng::kill()
{
    // The kill counter goes up before the notifications, so that the woken waiters find killed()
    // true and do not go back to sleep.
    ThreadOfControl::kill();
    {
        // Under the lock, so that a waiter between its test and its wait cannot miss the wake-up.
        std::lock_guard lock(m_state_lock);
    }
    m_resume_signal.notify_all();
    m_paused_signal.notify_all();
}

bool RenderMng::init(const std::wstring& device_name, const DeviceMode& mode)
{
    std::shared_ptr<RenderDevice> device = create_device(device_name);
    if (!device)
        return false;
    // Keeps the name the device reports, which may differ from the one asked for.
    m_device_name = device->name();
    {
        std::lock_guard lock(m_view_lock);
        m_mode = mode;
    }
    return device->set_display(mode.window, mode);
}

DeviceMode RenderMng::get_mode() const
{
    std::lock_guard lock(m_view_lock);
    return m_mode;
}

std::shared_ptr<RenderDevice> RenderMng::create_device(const std::wstring& device_name)
{
    // Replaces the current device even when nothing answers the name: m_device is then empty and
    // the previous share is gone.
    m_device = ZEL_createDevice(device_name, &zelContext::instance());
    if (m_device)
        m_device->init();
    return m_device;
}

void RenderMng::set_mode(const DeviceMode& mode)
{
    std::lock_guard lock(m_view_lock);
    m_mode = mode;
    if (!m_default_camera)
        m_default_camera = Camera::create_camera(default_camera_name);
    m_default_camera->point_at(vec3(0.0f, 0.0f, 1.0f), vec3(0.0f, 1.0f, 0.0f));
    // A mode of 1024 by 768 gives x from 0 to 1024 and y from 0 to 768, one unit to a pixel, with
    // depths from -800 to 800.
    m_default_camera->ortho(0.0f, static_cast<float>(mode.width), 0.0f, static_cast<float>(mode.height), -800.0f,
        800.0f);
    mark_stage_changed();
}

void RenderMng::pause(bool pause, bool wait)
{
    std::unique_lock lock(m_state_lock);
    // Asking for the state already in force returns at once, whatever wait says.
    if (m_paused.load() == pause)
        return;
    m_paused.store(pause);
    if (!pause) {
        lock.unlock();
        m_resume_signal.notify_all();
        return;
    }
    // The loop itself cannot wait for its own frame to end.
    if (!wait || (m_worker && m_worker->id() == std::this_thread::get_id()))
        return;
    // Read under the state lock, which signal_paused also needs to raise it. If 7 is saved here,
    // the end of the frame in progress makes it 8 and the wait ends, even if the loop has moved on
    // by the time this thread wakes.
    std::uint64_t generation = m_paused_generation;
    m_paused_signal.wait(lock, [&] {
        return m_paused_generation != generation || !m_loop_running || m_loop_parked || killed();
    });
}

bool RenderMng::run_while_paused(const std::function<void(RenderDevice&)>& work)
{
    // The render thread is refused because the frame lock is recursive: it would get through in
    // the middle of its own frame.
    if (!m_paused.load() || (m_worker && m_worker->id() == std::this_thread::get_id()))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + frame_end_limit;
    // The deadline is a fixed point in time, so repeated attempts share the one five-second limit.
    if (!win32::timed_lock(m_frame_lock.native_handle(), [&] { return m_frame_lock.try_lock_until(deadline); }))
        return false;
    std::unique_lock frame(m_frame_lock, std::adopt_lock);
    // Resumed meanwhile: its frames do the work.
    if (!m_paused.load() || !m_device)
        return false;
    // This share keeps the device alive until work returns. The frame lock is taken before the
    // device's lock; keep that order wherever both are needed.
    const std::shared_ptr<RenderDevice> device = m_device;
    const kav::lock_it device_lock(device->lock());
    work(*device);
    return true;
}

void RenderMng::set_bg_color(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    // The three channels change under one lock, so render_screen cannot pick up a mixture of two
    // colours.
    std::lock_guard lock(m_view_lock);
    m_bg_red = red;
    m_bg_green = green;
    m_bg_blue = blue;
    mark_stage_changed();
}

void RenderMng::set_world_mat(const mat4& matrix)
{
    {
        std::lock_guard lock(m_view_lock);
        m_world = matrix;
    }
    if (m_device)
        m_device->adjust(matrix);
    mark_stage_changed();
}

void RenderMng::set_camera(std::shared_ptr<Camera> camera)
{
    std::lock_guard lock(m_view_lock);
    m_camera = std::move(camera);
    mark_stage_changed();
}

std::shared_ptr<Camera> RenderMng::get_camera() const
{
    std::lock_guard lock(m_view_lock);
    return m_camera;
}

std::shared_ptr<Layer> RenderMng::get_layer(long depth, bool create)
{
    // The list is kept in ascending depth, and this finds the first layer at or beyond the depth
    // asked for. With layers 0, 10 and 20, asking for 15 stops at 20, and a new layer goes in
    // before it; past the last layer it is appended.
    auto found = std::find_if(m_layers.begin(), m_layers.end(),
        [depth](const std::shared_ptr<Layer>& layer) { return layer->get_depth() >= depth; });
    if (found != m_layers.end() && (*found)->get_depth() == depth)
        return *found;
    if (!create)
        return nullptr;
    auto layer = std::make_shared<Layer>(depth);
    m_layers.insert(found, layer);
    mark_stage_changed();
    return layer;
}

void RenderMng::set_facet_depth(std::shared_ptr<Facet> facet, long depth)
{
    if (!facet)
        return;
    // Looked up without creating, so a facet whose depth has no layer yet is simply put on the new
    // one. The old layer stays in the list even if this empties it.
    if (std::shared_ptr<Layer> old_layer = get_layer(facet->get_depth(), false))
        old_layer->del_facet(facet);
    get_layer(depth, true)->put_facet(facet);
}

std::shared_ptr<Facet> RenderMng::get_facet_under(int x, int y)
{
    // Ascending depth means the first hit is the nearest one.
    for (const std::shared_ptr<Layer>& layer : m_layers) {
        if (std::shared_ptr<Facet> facet = layer->get_facet_under(x, y))
            return facet;
    }
    return nullptr;
}

void RenderMng::clear_all_layers()
{
    for (const std::shared_ptr<Layer>& layer : m_layers)
        layer->clear();
    m_layers.clear();
    mark_stage_changed();
}

void RenderMng::add_updatable(std::shared_ptr<Updatable> object)
{
    // Kept as a weak pointer: registering does not keep the object alive, and Update drops the
    // entry once it has expired.
    m_updatables.push_back(object);
}

void RenderMng::remove_updatable(std::shared_ptr<Updatable> object)
{
    // Cleared in place rather than erased, so that a removal from inside an
    // update does not disturb the walk over the list; Update drops it next frame.
    for (auto& registration : m_updatables) {
        // Without the expired test, a null object would match a dead entry, since both compare as
        // null. It also makes a second removal pass over the cleared entry and reach a duplicate
        // registration.
        if (!registration.expired() && registration.lock() == object) {
            registration.reset();
            return;
        }
    }
}

bool RenderMng::subscribe(std::function<void(time_type)>)
{
    return false;
}

bool RenderMng::unsubscribe(std::function<void(time_type)>)
{
    return false;
}

void RenderMng::update_screen(time_type time)
{
    m_device->begin_scene();
    try {
        Update(time);
    } catch (...) {
        // Closes the scene on the failing path too, before the exception goes on to the loop.
        m_device->end_scene();
        KAV_RETHROW();
    }
    m_device->end_scene();
}

void RenderMng::render_screen(time_type time)
{
    // Copied out under the view lock, so the device calls below run without it and setters on
    // other threads do not wait for a frame.
    std::shared_ptr<Camera> camera;
    mat4 world;
    std::uint32_t red, green, blue;
    {
        std::lock_guard lock(m_view_lock);
        camera = m_camera;
        world = m_world;
        red = m_bg_red;
        green = m_bg_green;
        blue = m_bg_blue;
    }
    m_device->set_world_mat(world);
    if (camera) {
        m_device->set_projection_mat(camera->get_project());
        m_device->set_view_mat(camera->get_view());
    }
    m_device->begin_frame(false, 0, static_cast<int>(red), static_cast<int>(green), static_cast<int>(blue));
    // If the scene cannot begin, the layers are skipped, but the frame is still ended.
    if (m_device->begin_scene()) {
        Render(time, *m_device);
        m_device->end_scene();
    }
    m_device->end_frame();
}

void RenderMng::render_changed_screen(time_type time)
{
    // A change made while the frame is drawn shows in the next one. While a
    // chooser's dialog is open, the window's exposes wait with the thread that
    // shows it: every frame is drawn, so that the window stays whole.
    const std::uint64_t changes = stage_changes();
    // All three conditions must hold to skip: no new mark, no live hold and no open chooser
    // dialog.
    if (changes == m_drawn_changes && g_live_holds.load(std::memory_order_acquire) == 0 && !win32::chooser_open())
        return;
    // Stays 0 if render_screen throws; stage_changes is never 0, so the next pass tries again.
    m_drawn_changes = 0;
    render_screen(time);
    // Stores the count read before drawing. If that was 7 and a mark during the frame made it 8,
    // the next pass sees 8 against 7 and draws.
    m_drawn_changes = changes;
}

void RenderMng::Update(time_type time)
{
    m_updatables.remove_if([](const std::weak_ptr<Updatable>& registration) { return registration.expired(); });
    // Objects registered during the walk are appended and updated in this frame too.
    for (const auto& registration : m_updatables) {
        // The locked share keeps the object alive through its own update, even if that update
        // drops the last other owner.
        if (std::shared_ptr<Updatable> object = registration.lock())
            object->update(time);
    }
}

void RenderMng::Render(time_type, RenderDevice& device)
{
    // Walks a copy, so a layer added or cleared away during drawing neither breaks the iteration
    // nor destroys a layer being drawn.
    std::vector<std::shared_ptr<Layer>> layers = m_layers;
    std::shared_ptr<Camera> camera;
    mat4 world;
    {
        std::lock_guard lock(m_view_lock);
        camera = m_camera;
        world = m_world;
    }
    // Largest depth first, so that nearer layers paint over farther ones.
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        kav::contained([&] {
            // Set again for each layer, so matrices changed while drawing one do not carry over
            // into the next.
            device.set_world_mat(world);
            if (camera) {
                device.set_projection_mat(camera->get_project());
                device.set_view_mat(camera->get_view());
            }
            device.begin_2D_mode();
            (*layer)->render(device);
        });
    }
}

long RenderMng::dispatch_message(message_ptr message)
{
    if (!message || message->id != notification_event_id)
        return -1;
    if (message->param != notify_device_lost && message->param != notify_device_restored)
        return -1;
    // The id alone does not prove the type; a message of another class is left unhandled.
    auto event = std::dynamic_pointer_cast<notification_event>(message);
    if (!event)
        return -1;
    std::vector<std::shared_ptr<Layer>> layers = m_layers;
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
        (*layer)->on_notification(event.get());
    // The picture has to be drawn again after a device loss or restoration even if no layer
    // changed.
    mark_stage_changed();
    return 0;
}

void RenderMng::thread_proc_impl()
{
    kav::thread_prior priority(kav::thread_prior_above_normal);
    // The media streams that open on this thread create their objects through COM.
    struct Apartment {
        // S_FALSE, meaning COM was already initialised on this thread, also counts as success and
        // needs its own CoUninitialize.
        const bool initialised = SUCCEEDED(CoInitialize(nullptr));
        ~Apartment()
        {
            if (initialised)
                CoUninitialize();
        }
    } apartment;
    work_thread_proc();
}

void RenderMng::signal_paused()
{
    {
        std::lock_guard lock(m_state_lock);
        ++m_paused_generation;
    }
    m_paused_signal.notify_all();
}

void RenderMng::sleep_until(clock::time_point deadline)
{
    std::unique_lock lock(m_state_lock);
    // Only a kill ends the sleep early; the notification from a resume wakes it, fails the test
    // and lets it sleep on.
    m_resume_signal.wait_until(lock, deadline, [this] { return killed(); });
}

void RenderMng::work_thread_proc()
{
    // Share focus and key state with the thread that owns the main window.
    if (kav::kavIApplication* application = kav::kavContext::instance().application) {
        if (HWND window = application->window_handle()) {
            if (DWORD gui_thread = GetWindowThreadProcessId(window, nullptr))
                AttachThreadInput(GetCurrentThreadId(), gui_thread, TRUE);
        }
    }
    {
        // Held while the device is made and set up, so run_while_paused cannot work on one that is
        // half ready.
        std::lock_guard frame(m_frame_lock);
        if (!m_device) {
            if (create_device(m_device_name)) {
                const DeviceMode mode = get_mode();
                m_device->set_display(mode.window, mode);
            }
        } else {
            m_device_name = m_device->name();
        }
    }
    if (!m_device)
        KAV_THROW(std::runtime_error("не удалось создать устройства вывода"));

    // Clears the flag and wakes waiters however the loop ends, by break or exception, so a caller
    // blocked in pause is not left waiting for a frame that will not come.
    struct RunningFlag {
        RenderMng& self;
        explicit RunningFlag(RenderMng& self) : self(self) { set(true); }
        ~RunningFlag()
        {
            set(false);
            self.m_paused_signal.notify_all();
        }
        void set(bool running)
        {
            std::lock_guard lock(self.m_state_lock);
            self.m_loop_running = running;
        }
    } running_flag(*this);
    m_running_time = 0;
    m_frame_count.store(0);
    m_pause_time = 0;
    m_current_time.store(0);

    for (;;) {
        const std::uint64_t pass_start = milliseconds_now();
        // From 100-ns units to microseconds: 400,000 becomes 40,000, that is 40 ms.
        m_current_time.store(m_running_time / 10);
        if (!m_paused.load()) {
            std::unique_lock frame(m_frame_lock);
            if (message_ptr message = take_queued()) {
                bool exit = false;
                kav::contained([&] {
                    try {
                        dispatch_message(message);
                    } catch (const kav::kav_exit_signal& e) {
                        // Caught inside the contained call, so that an exit request ends the loop
                        // instead of being treated like any other failed message.
                        KAV_TRACE_CATCH(e);
                        exit = true;
                    }
                });
                if (exit)
                    break;
            }
            clock::time_point deadline = clock::now();
            // At 25 frames per second the deadline lies 1,000,000,000 / 25 ns, or 40 ms, ahead.
            // With 0 or less it stays at now and the sleep ends at once.
            if (long fps = m_fps.load(); fps > 0)
                deadline += std::chrono::duration_cast<clock::duration>(std::chrono::nanoseconds(1'000'000'000 / fps));
            kav::contained([&] {
                // Objects advance even while the device is lost; only the drawing is left out. An
                // exception here also skips this pass's drawing.
                update_screen(m_current_time.load());
                if (!m_device->is_lost())
                    render_changed_screen(m_current_time.load());
            });
            // Released before the sleep, so run_while_paused can get in without waiting out the
            // rest of the frame interval.
            frame.unlock();
            std::this_thread::yield();
            sleep_until(deadline);
            signal_paused();
        } else {
            {
                std::lock_guard lock(m_state_lock);
                // Set before signal_paused and cleared under the same lock as the resume test, so
                // pause cannot see a parked loop that has already left its wait.
                m_loop_parked = true;
            }
            signal_paused();
            const std::uint64_t wait_start = milliseconds_now();
            {
                std::unique_lock lock(m_state_lock);
                m_resume_signal.wait(lock, [this] { return !m_paused.load() || killed(); });
                m_loop_parked = false;
            }
            m_pause_time = ticks_between(wait_start, milliseconds_now());
        }
        if (killed())
            break;
        const std::uint64_t pass = ticks_between(pass_start, milliseconds_now());
        // A pass of 5,000 ms with 4,990 ms of it paused adds 10 ms. The comparison keeps the
        // unsigned subtraction from wrapping.
        m_running_time += pass > m_pause_time ? pass - m_pause_time : 0;
        m_pause_time = 0;
        m_frame_count.fetch_add(1);
    }
}

}
