#pragma once

#include "platform/win32/windows.h"

namespace zel::d3d8 {

/// The output window of the Direct3D 8 device: either the caller's window,
/// subclassed, or a top-level window of its own. Its message handling runs on
/// the thread that owns the window: mouse and key messages go to the render
/// manager's event queue, 0x8001 resets the engine's device, activation wins a
/// lost device back and resumes the render loop, F11 flips windowed mode.
class DeviceWindow {
public:
    /// The default style of the window; an own window drops WS_CHILD.
    static constexpr DWORD default_style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    /// The pointer-tracking timer.
    static constexpr UINT_PTR tracking_timer = 100;
    static constexpr UINT tracking_interval_ms = 500;

    DeviceWindow() = default;
    DeviceWindow(const DeviceWindow&) = delete;
    DeviceWindow& operator=(const DeviceWindow&) = delete;
    ~DeviceWindow();

    /// Installs the handling on an existing window; false when it is no window.
    bool subclass(HWND window);
    /// Removes the handling. When another subclass sits on top, the handling
    /// stops and messages pass through to the previous procedure.
    void unsubclass();
    /// Makes a top-level window of its own; false when none could be made.
    bool create(const RECT& rect);
    /// Destroys the own window when it still exists.
    void destroy();

    HWND handle() const { return m_window; }
    bool is_window() const { return m_window && IsWindow(m_window); }

    /// Handles one message; what the window's procedure calls.
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);

private:
    static LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void on_mouse(UINT message, WPARAM wparam, LPARAM lparam);
    void on_key(UINT message, WPARAM wparam, LPARAM lparam);
    void on_activate_app(WPARAM wparam);
    void track_pointer();
    void forget();

    HWND m_window = nullptr;
    WNDPROC m_previous = nullptr;
    bool m_own = false;
    bool m_mouse_inside = false;
    UINT_PTR m_timer = 0;
};

}
