#pragma once

#include "platform/win32/windows.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

/// The engine's private messages to the application's main window. Senders on
/// other threads use SendMessage, so the work runs on the GUI thread and the
/// sender gets the result. The messages carry pointers and so are for senders
/// in this process only; the window layer delivers messages within the process.
enum host_message : UINT {
    /// lParam: a CREATESTRUCTA; result: the new window, 0 on failure or without lParam.
    WM_ZEL_CREATE_WINDOW = 3029,
    /// wParam: a function taking and returning a pointer-size value; lParam: its argument; result: its result.
    WM_ZEL_CALL = 3030,
    /// wParam: a NUL-terminated wide URL to open in a popup browser window, or 0 to close the popups.
    WM_ZEL_OPEN_POPUP = 4025,
    /// Closes the popup browser windows.
    WM_ZEL_CLOSE_POPUPS = 4026,
    /// Posted when a module that a command named cannot be opened (the module shown stays); lParam: a
    /// std::wstring made with new holding the module's URL, which the window's procedure deletes.
    WM_ZEL_MODULE_NOT_OPENED = 4027,
    /// Posted when a module that a command named has opened (the render manager names it).
    WM_ZEL_MODULE_OPENED = 4028,
};

/// Message the render device sends to its output window when the window has
/// been fitted to a new back buffer: wParam is size_message_marker, lParam the
/// back-buffer width | height << 16. The player's main window fits itself to
/// that client size and ignores the message with any other wParam.
inline constexpr UINT WM_ZEL_CLIENT_SIZE = 0x8002;
inline constexpr WPARAM size_message_marker = 0x7A656C38;

/// The function type of WM_ZEL_CALL.
using host_call = LONG_PTR (*)(LONG_PTR argument);

/// A web browser control made in a popup's host window.
class KAV_EXPORT popup_browser {
public:
    virtual ~popup_browser();
    /// Starts loading the URL.
    virtual void navigate(const std::wstring& url) = 0;
};

/// Makes the control of that programmatic name in a host window; null when it cannot.
using browser_maker = std::function<std::unique_ptr<popup_browser>(HWND host, const wchar_t* prog_id)>;

/// The GUI-thread side of the engine: zelInit subclasses the application's
/// main window with it, so that any thread can have windows created and calls
/// run on the GUI thread, and popup browser windows opened and closed. One
/// object exists while the engine library is loaded; its handlers run on the
/// thread that owns the main window.
class KAV_EXPORT HostWindow {
public:
    HostWindow() = default;
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    ~HostWindow();

    /// Installs the engine's handling on the window; false when it is no window
    /// or another one is subclassed already.
    bool subclass(HWND window);
    /// Removes the handling; when a later subclass sits on top, the handling
    /// only stops and messages pass through.
    void unsubclass();
    /// The subclassed window, null when none.
    HWND window() const { return m_window; }
    /// Whether the subclassed window still exists.
    bool is_window() const { return m_window && IsWindow(m_window); }

    LRESULT on_create_window(const CREATESTRUCTA* create);
    LRESULT on_call(host_call function, LONG_PTR argument);
    LRESULT on_open_popup(const wchar_t* url);
    LRESULT on_close_popups();

    /// How popups get their browser; without one no popup opens.
    void set_browser_maker(browser_maker maker);
    /// The popups opened and still open, first opened first.
    std::vector<HWND> popups() const { return m_popups; }

private:
    static LRESULT subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT popup_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void forget_popup(HWND popup);

    HWND m_window = nullptr;
    WNDPROC m_previous = nullptr;
    browser_maker m_browser_maker;
    std::vector<HWND> m_popups;
    std::vector<std::pair<HWND, std::unique_ptr<popup_browser>>> m_browsers;
};

/// The engine's one host window object.
KAV_EXPORT HostWindow& host_window();

/// The width and height that a popup URL asks for with its "width" and
/// "height" options after the '?', matched without regard to case; -1 for
/// each that is not given.
KAV_EXPORT std::pair<long, long> popup_size_options(const std::wstring& url);

}
