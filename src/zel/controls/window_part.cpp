/*
 * Puts objects in front of existing window procedures through one process-wide table keyed by
 * window. The shared static procedure looks the window up, offers the message to the object and
 * otherwise forwards it to the procedure that was there before. Letting go happens on the window's
 * own thread where possible, by a message sent to it. When another subclass sits on top, the entry
 * stays behind without an object, so the chain keeps forwarding.
 */
#include "src/zel/controls/window_part.h"

#include <mutex>
#include <unordered_map>

namespace zel {

namespace {

/// One subclassed window: the object handling it (null once it let go while
/// a later subclass still calls through us) and the procedure before ours.
struct Subclass {
    WindowPart* part = nullptr;
    // Kept here as well as in the object, so that forwarding still works once the object has let
    // go.
    WNDPROC previous = nullptr;
};

// The lock is not recursive and window_proc takes it, so nothing that sends a message to a
// subclassed window may run while it is held.
struct Registry {
    std::mutex lock;
    std::unordered_map<HWND, Subclass> windows;
};

Registry& registry()
{
    // Never deleted, so a window message or a destructor that runs during static destruction still
    // finds the table.
    static Registry* r = new Registry;
    return *r;
}

// Sent as WM_NULL with these parameters, the window's own thread lets go of it.
constexpr WPARAM detach_request = 0x5A454C44;

}

WindowPart::~WindowPart()
{
    unsubclass();
}

bool WindowPart::subclass(HWND window)
{
    if (m_hwnd || !IsWindow(window))
        return false;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.windows.find(window);
    if (found != r.windows.end() && found->second.part)
        return false;
    // A window we once subclassed and still forward for keeps its chain: take over the entry.
    if (found != r.windows.end()) {
        found->second.part = this;
        m_previous = found->second.previous;
    } else {
        // The procedure is swapped under the lock: a message arriving before the entry is stored
        // waits in window_proc instead of finding no entry and bypassing the previous procedure.
        m_previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowPart::window_proc)));
        r.windows[window] = Subclass { this, m_previous };
    }
    m_hwnd = window;
    return true;
}

HWND WindowPart::unsubclass()
{
    HWND window = m_hwnd;
    if (!window)
        return nullptr;
    // SendMessageW returns once the window's thread has dealt with the request, so the object is
    // not detached in the middle of a message there.
    if (IsWindow(window) && GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId())
        SendMessageW(window, WM_NULL, detach_request, reinterpret_cast<LPARAM>(this));
    // Reached on the window's own thread, for a dead window, or when the request did not get
    // through to window_proc.
    if (m_hwnd)
        detach(window);
    return window;
}

void WindowPart::detach(HWND window)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.windows.find(window);
    if (found != r.windows.end() && found->second.part == this) {
        // The old procedure is restored only while ours is outermost. Otherwise a later subclass
        // still calls ours, and restoring would cut that subclass off.
        auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
        if (!IsWindow(window) || current == &WindowPart::window_proc) {
            if (IsWindow(window))
                SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(found->second.previous));
            r.windows.erase(found);
        } else {
            found->second.part = nullptr;
        }
    }
    m_hwnd = nullptr;
    m_previous = nullptr;
}

bool WindowPart::process_window_message(HWND, UINT, WPARAM, LPARAM, LRESULT&)
{
    return false;
}

void WindowPart::on_final_message(HWND)
{
}

LRESULT WindowPart::def_window_proc(UINT message, WPARAM wparam, LPARAM lparam)
{
    // After the object has let go there is no procedure to call, so the answer is 0.
    if (!m_hwnd)
        return 0;
    return CallWindowProcW(m_previous, m_hwnd, message, wparam, lparam);
}

LRESULT WindowPart::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // A copy, so that the lock is free during handling, which may send further messages to this
    // window or detach the object.
    Subclass entry;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        auto found = r.windows.find(window);
        if (found == r.windows.end())
            return DefWindowProcW(window, message, wparam, lparam);
        entry = found->second;
    }
    if (message == WM_NULL && wparam == detach_request) {
        auto* part = reinterpret_cast<WindowPart*>(lparam);
        // The pointer is followed only if it matches the registered object; a request from any
        // other object is dropped.
        if (part && part == entry.part)
            part->detach(window);
        return 0;
    }
    if (entry.part) {
        LRESULT result = 0;
        // A handled message ends here, so an object that claims WM_NCDESTROY also skips the
        // clean-up below.
        if (entry.part->process_window_message(window, message, wparam, lparam, result))
            return result;
    }
    const LRESULT result = CallWindowProcW(entry.previous, window, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        WindowPart* part = entry.part;
        {
            Registry& r = registry();
            std::lock_guard guard(r.lock);
            r.windows.erase(window);
        }
        if (part && part->m_hwnd == window) {
            // Cleared before the callback, so that on_final_message sees no window and may
            // subclass another.
            part->m_hwnd = nullptr;
            part->m_previous = nullptr;
            part->on_final_message(window);
        }
    }
    return result;
}

}
