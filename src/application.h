#pragma once

#include "platform/win32/wintypes.h"
#include "src/rtl/point.h"

#include <cstdint>

namespace kav {

/// What the libraries ask of the hosting program. The player implements it and
/// publishes it in the context's application slot; the scene manager, zel and
/// the render manager call it from their own threads. The order of the
/// operations is fixed: components outside the system call them by position.
class kavIApplication {
public:
    /// Hides the main window.
    virtual int hide() = 0;
    /// Minimizes the main window.
    virtual int minimize() = 0;
    /// Restores the main window from minimized or maximized.
    virtual int restore() = 0;
    /// Sends WM_CLOSE to the main window; returns its result.
    virtual int close() = 0;
    /// Makes the cursor of that kind current; returns the previous one.
    virtual HCURSOR set_cursor(int kind) = 0;
    /// The client area's width; 0 without a window.
    virtual int client_width() = 0;
    /// The client area's height; 0 without a window.
    virtual int client_height() = 0;
    virtual Size client_size() = 0;
    /// The main (render) window.
    virtual HWND window_handle() = 0;
    /// Does nothing.
    virtual void reserved9(std::int32_t, std::int32_t) = 0;
    /// Sends WM_COPYDATA (dwData kind, cbData size, lpData data) to target;
    /// returns what SendMessage returns.
    virtual long send_copydata(unsigned char kind, HWND target, long size, const void* data) = 0;
    /// Loads a library from the program's folder, else by the default search;
    /// null for a null name.
    virtual HMODULE load_library(const char* file_name) = 0;
    virtual BOOL free_library(HMODULE module) = 0;
    /// Null for a null module.
    virtual void* get_proc_address(HMODULE module, const char* name) = 0;
    /// Writes a new GUID in registry form ("{8-4-4-4-12}") with its NUL; the
    /// buffer is left empty when no GUID can be made or it does not fit.
    virtual HRESULT create_guid_string(wchar_t* buffer, int length) = 0;
    /// Switches the render device to that size and mode when it differs.
    virtual void set_screen_mode(int width, int height, bool full_screen) = 0;
    /// Asks the main window's own thread to take the keyboard focus.
    virtual int request_focus() = 0;

protected:
    // The interface owns nothing and is never deleted through.
    ~kavIApplication() = default;
};

}
