#pragma once

// Sprites that own a real child window lying over the 3D picture. In
// snapshot mode the window's image is copied into the sprite's texture and
// the window is hidden, so the engine draws the content as a plain sprite.

#include "platform/win32/windows.h"
#include "yarro3d/core/scene2d.h"
#include "yarro3d/core/sprite.h"

#include <cstdint>

namespace yarro3d {

/// The notice a window sprite sends its parent: wParam is the control id
/// (0xFFFF when the window goes away), lParam the window.
inline constexpr UINT WM_WINDOW_SPRITE = WM_USER + 100;
inline constexpr WPARAM window_sprite_gone = 0xFFFF;

class KAV_EXPORT iwindow : public ibase {
public:
    /// Creates the child window at rect in parent; false without a parent
    /// or when the window cannot be made.
    virtual bool create_window(HWND parent, const RECT* rect, uint32_t style) = 0;
    virtual void move(int32_t x, int32_t y) = 0;
    virtual void set_rect(const RECT* rect, bool repaint) = 0;
    virtual void resize(int32_t width, int32_t height) = 0;
    /// Only while shown; false otherwise.
    virtual bool set_snapshot(bool on) = 0;
    virtual void get_rect_in_parent(RECT* out) = 0;
    virtual bool has_window() = 0;

protected:
    ~iwindow() = default;
};

class KAV_EXPORT window_sprite : public sprite, public iwindow, public window_backed {
public:
    window_sprite();
    /// Tells the parent the window goes away, destroys a window it created
    /// (an adopted one is forgotten), then destroys the sprite.
    ~window_sprite() override;

    void release() override;
    /// ibase, ibutton, isprite, iloadable, ivisibleobject, ipluginsupport.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    /// Shows (1) or hides the window, then re-arranges the 2D scene's windows.
    void set_visible(int visible) override;

    bool create_window(HWND parent, const RECT* rect, uint32_t style) override;
    void move(int32_t x, int32_t y) override;
    void set_rect(const RECT* rect, bool repaint) override;
    void resize(int32_t width, int32_t height) override;
    bool set_snapshot(bool on) override;
    void get_rect_in_parent(RECT* out) override;
    bool has_window() override;

    HWND backing_window() override { return m_window; }
    bool in_snapshot_mode() override { return m_snapshot; }

    iwindow* as_iwindow() { return this; }
    HWND window() const { return m_window; }
    HWND parent() const { return m_parent; }
    bool adopted() const { return m_adopted; }
    int32_t shown() const { return m_shown; }

protected:
    /// The window's own messages; handled sets true to keep the class's
    /// procedure from getting the message.
    virtual LRESULT process_message(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    /// Passes a message to the procedure the class had.
    LRESULT default_message(UINT message, WPARAM wparam, LPARAM lparam);
    /// Takes a window the sprite did not create; it is neither subclassed nor
    /// destroyed.
    void adopt_window(HWND window);
    /// Destroys a window the sprite created and forgets any window.
    void destroy_window();
    /// The 2D scene that owns the sprite, else the current engine's.
    scene2d* arranging_scene();

    HWND m_window = nullptr;
    WNDPROC m_previous_proc = nullptr;
    int32_t m_shown = 1;
    bool m_snapshot = false;
    bool m_adopted = true;
    HWND m_parent = nullptr;
    uint16_t m_control_id = 0;

private:
    static LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void unsubclass();
};

} // namespace yarro3d
