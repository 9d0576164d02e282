/*
 * Connects a window to the render device by routing its messages through one static procedure.
 * That procedure looks the window up in a table keyed by handle, lets the owning device window act
 * in on_message, then either returns the result or passes the message on to the procedure
 * installed before. Mouse and key messages end as events in the engine's queue, mouse positions
 * scaled to the device rectangle first. The table has its own lock, which is not held while a
 * message is handled, because handlers can bring in further messages.
 */
#include "src/zel/3d/driver/direct3d/device_window.h"

#include "src/context.h"
#include "src/event_queue.h"
#include "src/rtl/thread_of_control.h"
#include "src/rtl/thread_of_control_mng.h"
#include "src/zel/3d/driver/direct3d/d3d8_device.h"
#include "src/zel/plugins.h"
#include "src/zel/render_mng.h"
#include "src/zel/zel_context.h"

#include <cmath>
#include <map>
#include <mutex>

namespace zel::d3d8 {

namespace {

constexpr char window_class[] = "zelDeviceWindow";

/// What the shared window procedure knows of a window: the device window
/// handling it (none once it stopped while a later subclass sat on top) and
/// the procedure it passes messages on to.
struct WindowEntry {
    DeviceWindow* owner;
    WNDPROC previous;
};

// Guards the table. It is not recursive, so it must be free before a call that sends messages to
// window_proc or runs forget, since both take it.
std::mutex g_windows_lock;
// Never destroyed: devices held by the engine's context die when the library
// unloads, after the library's ordinary statics are gone, and still look here.
std::map<HWND, WindowEntry>& windows()
{
    static auto* table = new std::map<HWND, WindowEntry>;
    return *table;
}

rm::rmEventQueue* event_queue()
{
    if (!kav::kavContext::is_init())
        return nullptr;
    return kav::kavContext::instance().event_queue;
}

std::shared_ptr<RenderDevice> engine_device()
{
    if (!zelContext::is_init())
        return nullptr;
    return zelContext::instance().device;
}

RenderMng* engine_render_manager()
{
    if (!zelContext::is_init())
        return nullptr;
    return zelContext::instance().render_manager;
}

// Drops the message when the engine has no queue. Only x and y are filled from lparam, so without
// with_position its contents do not reach the event.
void push_event(UINT message, WPARAM wparam, LPARAM lparam, bool with_position)
{
    rm::rmEventQueue* queue = event_queue();
    if (!queue)
        return;
    rm::rmEvent event {};
    event.code = static_cast<std::uint16_t>(message);
    if (with_position) {
        event.x = static_cast<std::int16_t>(lparam & 0xFFFF);
        event.y = static_cast<std::int16_t>((lparam >> 16) & 0xFFFF);
    }
    event.wparam = static_cast<std::uint32_t>(wparam);
    event.next = nullptr;
    queue->push(event, false);
}

bool key_down(int key)
{
    return (GetKeyState(key) & 0x8000) != 0;
}

}

DeviceWindow::~DeviceWindow()
{
    if (m_own)
        destroy();
    else if (is_window())
        unsubclass();
    // Also covers a subclassed window that is already gone, where neither branch above ran and the
    // table may still hold its entry.
    forget();
}

bool DeviceWindow::subclass(HWND window)
{
    if (m_window || !IsWindow(window))
        return false;
    std::lock_guard lock(g_windows_lock);
    // Our procedure may still sit in the window's chain, forwarding only: take it up again.
    if (auto found = windows().find(window); found != windows().end()) {
        if (found->second.owner)
            return false;
        found->second.owner = this;
        m_window = window;
        m_own = false;
        // The procedure is not installed a second time: it would then save the later subclass as
        // its previous one, and the two would call each other without end.
        m_previous = found->second.previous;
        return true;
    }
    m_window = window;
    m_own = false;
    // The lock is held across the swap, so a message reaching window_proc on another thread waits
    // until the entry with the previous procedure is stored.
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DeviceWindow::window_proc)));
    windows()[window] = WindowEntry { this, m_previous };
    return true;
}

void DeviceWindow::unsubclass()
{
    if (!m_window || m_own)
        return;
    if (m_timer) {
        KillTimer(m_window, m_timer);
        m_timer = 0;
    }
    auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_window, GWLP_WNDPROC));
    if (current == &DeviceWindow::window_proc) {
        SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
        forget();
        return;
    }
    // A later subclass calls through us: the entry stays and only forwards.
    std::lock_guard lock(g_windows_lock);
    auto found = windows().find(m_window);
    if (found != windows().end())
        found->second.owner = nullptr;
    // With m_window cleared, a later forget finds nothing to erase, and the forwarding entry
    // outlives this object.
    m_window = nullptr;
}

bool DeviceWindow::create(const RECT& rect)
{
    if (m_window)
        return false;
    // Registration runs once per process and its outcome is kept, so after a failure later calls
    // return false as well.
    static const bool registered = [] {
        WNDCLASSEXA wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &DeviceWindow::window_proc;
        wc.hInstance = engine_module();
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = window_class;
        return RegisterClassExA(&wc) != 0;
    }();
    if (!registered)
        return false;
    // Registered before creation, so that the window's first messages find it.
    m_own = true;
    m_previous = nullptr;
    {
        // This lock ends before CreateWindowExA, which calls window_proc on this same thread while
        // the window is being made; holding it would deadlock.
        std::lock_guard lock(g_windows_lock);
        windows()[nullptr] = WindowEntry { this, nullptr };
    }
    // The rectangle gives the outer size, not the client area: 100, 50, 740, 530 asks for a window
    // of 640 by 480.
    HWND window = CreateWindowExA(0, window_class, nullptr, default_style & ~static_cast<DWORD>(WS_CHILD), rect.left,
        rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, engine_module(), nullptr);
    std::lock_guard lock(g_windows_lock);
    windows().erase(nullptr);
    if (!window) {
        m_own = false;
        return false;
    }
    windows()[window] = WindowEntry { this, nullptr };
    m_window = window;
    return true;
}

void DeviceWindow::destroy()
{
    // DestroyWindow works only on the thread that made the window. It sends WM_NCDESTROY before it
    // returns, so window_proc has usually reset this object by the time forget runs.
    if (m_own && is_window())
        DestroyWindow(m_window);
    forget();
}

void DeviceWindow::forget()
{
    std::lock_guard lock(g_windows_lock);
    if (m_window) {
        // An entry without an owner is left in place, because a later subclass may still call
        // window_proc and needs the previous procedure from it.
        auto found = windows().find(m_window);
        if (found != windows().end() && found->second.owner == this)
            windows().erase(found);
    }
    m_window = nullptr;
    m_previous = nullptr;
    m_timer = 0;
    m_mouse_inside = false;
}

LRESULT DeviceWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    DeviceWindow* self = nullptr;
    WNDPROC previous = nullptr;
    {
        // Owner and previous procedure are copied out under the lock, so the message can still be
        // forwarded after its handling has erased the entry.
        std::lock_guard lock(g_windows_lock);
        auto found = windows().find(window);
        // While create is waiting for CreateWindowExA the handle is not in the table yet; the
        // entry under the null handle stands in, and the owner learns its handle here.
        if (found == windows().end())
            found = windows().find(nullptr);
        if (found != windows().end()) {
            self = found->second.owner;
            previous = found->second.previous;
            if (self && !self->m_window)
                self->m_window = window;
        }
        // This is the last message of a window that only forwards. No device window will erase its
        // entry, and Windows may reuse the handle. The check on the key spares the null entry.
        if (message == WM_NCDESTROY && found != windows().end() && found->first == window && !self)
            windows().erase(found);
    }
    bool handled = false;
    LRESULT result = 0;
    if (self)
        result = self->on_message(message, wparam, lparam, handled);
    if (message == WM_NCDESTROY && self) {
        // The window goes away with its procedures; nothing is left to remove.
        self->forget();
        self->m_own = false;
    }
    if (handled)
        return result;
    return previous ? CallWindowProcW(previous, window, message, wparam, lparam)
                    : DefWindowProcW(window, message, wparam, lparam);
}

// With handled left false, window_proc ignores the returned value and passes the message on. Mouse
// messages stop here, while key messages are queued and still reach the previous procedure.
LRESULT DeviceWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam, bool& handled)
{
    handled = false;
    // Input, an expose, a resize or an activation may change what the stage
    // shows, or need its picture again: the next frame is drawn.
    if ((message >= 0x200 && message <= 0x20D) || (message >= 0x100 && message <= 0x108) || message == WM_PAINT
        || message == WM_SIZE || message == WM_ACTIVATEAPP)
        mark_stage_changed();
    if (message >= 0x200 && message <= 0x20D) {
        on_mouse(message, wparam, lparam);
        handled = true;
        return 0;
    }
    if (message >= 0x100 && message <= 0x108) {
        on_key(message, wparam, lparam);
        return 0;
    }
    switch (message) {
    case WM_PAINT: {
        // The empty paint pair marks the window as valid; without it Windows would keep sending
        // WM_PAINT.
        PAINTSTRUCT paint {};
        BeginPaint(m_window, &paint);
        EndPaint(m_window, &paint);
        handled = true;
        return 0;
    }
    case WM_ERASEBKGND:
        // Claiming the message keeps a previous procedure from filling the background over the
        // rendered picture.
        handled = true;
        return 0;
    case WM_ACTIVATEAPP:
        on_activate_app(wparam);
        return 0;
    case WM_ZEL_TOGGLE_MODE: {
        handled = true;
        auto device = std::dynamic_pointer_cast<D3D8Device>(engine_device());
        if (!device)
            return 0;
        // The mode is passed by address in wparam, so the sender must keep it alive until the
        // message has been handled.
        return device->_thr_toggle_mode(reinterpret_cast<const DeviceMode*>(wparam)) ? 1 : 0;
    }
    case WM_TIMER:
        // Timers with another id belong to the subclassed window and go on to its own procedure.
        if (wparam != tracking_timer)
            return 1;
        track_pointer();
        handled = true;
        return 0;
    case WM_DESTROY:
        if (m_timer) {
            KillTimer(m_window, m_timer);
            m_timer = 0;
        }
        return 0;
    default:
        return 0;
    }
}

void DeviceWindow::on_mouse(UINT message, WPARAM wparam, LPARAM lparam)
{
    // The first mouse message after the pointer was away starts the timer that runs track_pointer,
    // unless it is still running.
    if (!m_mouse_inside) {
        m_mouse_inside = true;
        if (!m_timer)
            m_timer = SetTimer(m_window, tracking_timer, tracking_interval_ms, nullptr);
    }
    if (!event_queue())
        return;
    if (std::shared_ptr<RenderDevice> device = engine_device()) {
        // The 16-bit casts keep the sign: a low word of 0xFFFF becomes -1, a point just left of
        // the client area.
        POINT point { static_cast<std::int16_t>(lparam & 0xFFFF), static_cast<std::int16_t>((lparam >> 16) & 0xFFFF) };
        // Wheel messages carry screen coordinates, unlike the other mouse messages, and must be
        // converted before scaling.
        if (message == WM_MOUSEWHEEL)
            ScreenToClient(m_window, &point);
        RECT client {};
        GetClientRect(m_window, &client);
        const LONG client_width = client.right - client.left;
        const LONG client_height = client.bottom - client.top;
        // An empty client area has no scale; the position goes on as it is.
        if (client_width > 0 && client_height > 0) {
            const kav::Rect target = device->get_device_rect();
            // With a client area 300 wide and a target 200 wide starting at 10, x = 100 scales to
            // 66.67, is cut to 66 and becomes 76.
            const double x = std::trunc(static_cast<double>(point.x) * static_cast<double>(target.width())
                    / static_cast<double>(client_width))
                + static_cast<double>(target.left);
            const double y = std::trunc(static_cast<double>(point.y) * static_cast<double>(target.height())
                    / static_cast<double>(client_height))
                + static_cast<double>(target.top);
            point.x = static_cast<LONG>(x);
            point.y = static_cast<LONG>(y);
        }
        // Each half is masked so that the sign bits of a negative x do not spill into y.
        lparam = static_cast<LPARAM>((static_cast<std::uint32_t>(point.x) & 0xFFFF)
            | ((static_cast<std::uint32_t>(point.y) & 0xFFFF) << 16));
    }
    push_event(message, wparam, lparam, message <= WM_MOUSEWHEEL);
}

void DeviceWindow::on_key(UINT message, WPARAM wparam, LPARAM lparam)
{
    if (event_queue()) {
        std::uint32_t modifiers = 0;
        if (key_down(VK_SHIFT))
            modifiers |= 0x01;
        if (key_down(VK_LSHIFT))
            modifiers |= 0x02;
        if (key_down(VK_CONTROL))
            modifiers |= 0x04;
        if (key_down(VK_LCONTROL))
            modifiers |= 0x08;
        if (key_down(VK_MENU))
            modifiers |= 0x10;
        if (key_down(VK_LMENU))
            modifiers |= 0x20;
        if (GetKeyState(VK_CAPITAL) != 0)
            modifiers |= 0x40;
        // The low byte of the repeat count moves up and the modifiers take its place: one press
        // with the left shift key held gives 0x0103, as both shift bits are set.
        const std::uint32_t low = ((static_cast<std::uint32_t>(lparam) & 0xFF) << 8) | modifiers;
        const LPARAM keyed = static_cast<LPARAM>((static_cast<std::uint32_t>(lparam) & 0xFFFF0000u) | (low & 0xFFFF));
        // Only WM_KEYDOWN delivers the packed value: x receives count and modifiers, y the high
        // word of lparam. Other key messages queue the key code with x and y zero.
        push_event(message, wparam, keyed, message == WM_KEYDOWN);
    }
    if (message == WM_KEYDOWN && wparam == VK_F11) {
        if (RenderMng* manager = engine_render_manager()) {
            DeviceMode mode = manager->get_mode();
            mode.windowed = mode.windowed == 1 ? 0 : 1;
            manager->change_mode(mode);
        }
    }
}

void DeviceWindow::on_activate_app(WPARAM wparam)
{
    std::shared_ptr<kav::ThreadOfControl> found = kav::get_ThreadOfControlMng().get(std::string("RenderMng"));
    auto manager = std::dynamic_pointer_cast<RenderMng>(found);
    if (!manager)
        return;
    // A wparam of 1 has a low word that is set and a high word that is zero, which counts as
    // activated.
    const bool activated = (wparam & 0xFFFF) != 0 && ((wparam >> 16) & 0xFFFF) == 0;
    if (activated) {
        // The device is restored before the pause is lifted, so that rendering does not resume on
        // a lost device.
        if (std::shared_ptr<RenderDevice> device = engine_device())
            device->restory();
        manager->pause(false, false);
        return;
    }
    // Losing activation alone does not pause the manager; the window must also be minimized.
    if (IsIconic(m_window))
        manager->pause(true, false);
}

void DeviceWindow::track_pointer()
{
    if (!m_mouse_inside)
        return;
    RECT client {};
    GetClientRect(m_window, &client);
    POINT top_left { client.left, client.top };
    POINT bottom_right { client.right, client.bottom };
    ClientToScreen(m_window, &top_left);
    ClientToScreen(m_window, &bottom_right);
    POINT cursor {};
    GetCursorPos(&cursor);
    // A child or owned window under the pointer counts as this one when this window is its root
    // owner.
    HWND under = WindowFromPoint(cursor);
    if (under != m_window && under)
        under = GetAncestor(under, GA_ROOTOWNER);
    const bool inside = cursor.x >= top_left.x && cursor.x < bottom_right.x && cursor.y >= top_left.y
        && cursor.y < bottom_right.y;
    // During a capture the window receives mouse moves from outside too, so the pointer is not
    // treated as gone.
    if (GetCapture() == m_window || (under == m_window && inside))
        return;
    POINT local = cursor;
    ScreenToClient(m_window, &local);
    on_mouse(WM_MOUSEMOVE, 0,
        static_cast<LPARAM>((static_cast<std::uint32_t>(local.x) & 0xFFFF)
            | ((static_cast<std::uint32_t>(local.y) & 0xFFFF) << 16)));
    // Cleared after on_mouse has reported the outside position, since on_mouse would set the flag
    // again. Later ticks then stay quiet until a real mouse message arrives.
    m_mouse_inside = false;
}

}
