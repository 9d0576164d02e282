#pragma once

#include "platform/win32/windows.h"

namespace zel {

/// An object that puts its own message handling in front of an existing
/// window's procedure (subclassing). Messages the object leaves alone go on
/// to the window's previous procedure. The handling runs on the window's
/// thread; subclass may be called on any thread, and unsubclass from another
/// thread has the window's own thread do it, so it never races a message.
class KAV_EXPORT WindowPart {
public:
    WindowPart() = default;
    WindowPart(const WindowPart&) = delete;
    WindowPart& operator=(const WindowPart&) = delete;
    /// Lets go of the window. A derived class whose handling uses its own members unsubclasses in its own destructor.
    virtual ~WindowPart();

    /// False when the object holds a window already or the window does not exist.
    bool subclass(HWND window);
    /// Restores the previous procedure (a later subclass on top keeps working) and forgets the window; returns it.
    HWND unsubclass();
    HWND hwnd() const { return m_hwnd; }

    /// The object's own handling: true with the result set when it handled the message.
    virtual bool process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
    /// Called after the window's last message, when the object has already let go of it.
    virtual void on_final_message(HWND window);

    /// The window's previous procedure.
    LRESULT def_window_proc(UINT message, WPARAM wparam, LPARAM lparam);

private:
    static LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    /// On the window's thread.
    void detach(HWND window);

    HWND m_hwnd = nullptr;
    WNDPROC m_previous = nullptr;
};

}
