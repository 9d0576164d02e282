/*
 * Keeps a child window and a sprite in step: place, size and visibility set on the sprite are
 * passed on to the window. create_window makes the window and subclasses it; from then on
 * window_proc finds the sprite through a window property, offers messages to process_message and
 * hands unhandled ones to the earlier procedure. Snapshot mode swaps the live window for its
 * picture in the sprite's texture. destroy_window undoes the subclassing before the window goes,
 * and the destructor relies on it.
 */
#include "yarro3d/core/window_sprite.h"

#include "platform/com/atlhost.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/render/texture_library.h"

namespace yarro3d {

namespace {

    constexpr wchar_t sprite_property[] = L"yarro3d.window_sprite";

} // namespace

window_sprite::window_sprite()
{
    m_flags |= object_flag::window_sprite;
    load_at(CComString(""), 0, 0);
}

window_sprite::~window_sprite() { destroy_window(); }

void window_sprite::release() { delete this; }

bool window_sprite::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_iwindow)
        return answer_interface(as_iwindow(), out);
    return sprite::query_interface(iid, out);
}

// The sprite's own scene comes first; a sprite outside a 2D scene uses the current one of its
// serving engine. Null when neither exists, so callers test the answer.
scene2d* window_sprite::arranging_scene()
{
    if (scene2d* own = scene2d_of(m_scene))
        return own;
    yarro3d::engine* owner = serving_engine();
    if (!owner || !owner->scenes())
        return nullptr;
    iscene2d* current = owner->scenes()->get_scene2d();
    return current ? static_cast<scene2d*>(current) : nullptr;
}

void window_sprite::set_visible(int visible)
{
    // m_shown holds the last requested state, apart from the sprite's drawing flag m_visible. Any
    // value but 1 hides the window, yet it is stored as given.
    if (visible == m_shown)
        return;
    if (m_window) {
        ShowWindow(m_window, visible == 1 ? SW_SHOW : SW_HIDE);
        if (visible == 1)
            RedrawWindow(m_window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
    if (visible == 1 && m_snapshot)
        m_visible = 1;
    m_shown = visible;
    if (scene2d* s = arranging_scene())
        s->collect_windowed_sprites();
}

bool window_sprite::create_window(HWND parent, const RECT* rect, uint32_t style)
{
    // Registers the ATL host class, without which CreateWindowExW cannot find the class name.
    AtlAxWinInit();
    if (!parent)
        return false;
    HWND window = CreateWindowExW(0, CAxWindowClassName, L"", style | WS_CLIPSIBLINGS, rect->left, rect->top,
        rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, nullptr, nullptr);
    if (!window)
        return false;
    m_window = window;
    // The property has to be in place before the procedure is swapped: window_proc sends messages
    // for a window without it to DefWindowProcW, past the host's own procedure.
    SetPropW(window, sprite_property, static_cast<HANDLE>(this));
    m_previous_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&window_sprite::window_proc)));
    m_parent = parent;
    m_adopted = false;
    // Takes the real state, so a window made without WS_VISIBLE starts as not shown and
    // set_snapshot refuses it.
    m_shown = IsWindowVisible(window) ? 1 : 0;
    set_rect(rect, true);
    create_blank(rect->right - rect->left, rect->bottom - rect->top, D3DFMT_A8R8G8B8, 0);
    // Sent last and synchronously, so the parent's handler already finds the window, its parent
    // and its rectangle set.
    SendMessageW(parent, WM_WINDOW_SPRITE, m_control_id, reinterpret_cast<LPARAM>(window));
    return true;
}

void window_sprite::adopt_window(HWND window)
{
    m_window = window;
    m_adopted = true;
}

void window_sprite::unsubclass()
{
    if (!m_window || !m_previous_proc)
        return;
    // The old procedure returns before the property goes; in the other order a message in between
    // would miss the host's procedure.
    SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous_proc));
    RemovePropW(m_window, sprite_property);
    m_previous_proc = nullptr;
}

void window_sprite::destroy_window()
{
    if (!m_window)
        return;
    // The parent hears of it while the handle is still stored and not yet destroyed here.
    if (m_parent)
        SendMessageW(m_parent, WM_WINDOW_SPRITE, window_sprite_gone, reinterpret_cast<LPARAM>(m_window));
    if (IsWindow(m_window)) {
        // Unsubclassing first keeps the messages sent by DestroyWindow from reaching a sprite that
        // may be in its destructor.
        unsubclass();
        if (!m_adopted)
            DestroyWindow(m_window);
    }
    m_window = nullptr;
    m_previous_proc = nullptr;
}

void window_sprite::move(int32_t x, int32_t y)
{
    set_item_position(0, x, y);
    if (!m_window)
        return;
    // MoveWindow needs a size as well, so the present one is read back; resize does the same with
    // the position.
    RECT current {};
    get_rect_in_parent(&current);
    MoveWindow(m_window, x, y, current.right - current.left, current.bottom - current.top, TRUE);
}

void window_sprite::set_rect(const RECT* rect, bool repaint)
{
    set_item_position(0, rect->left, rect->top);
    set_item_size(0, rect->right - rect->left, rect->bottom - rect->top);
    if (m_window)
        MoveWindow(m_window, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

void window_sprite::resize(int32_t width, int32_t height)
{
    set_item_size(0, width, height);
    if (!m_window)
        return;
    RECT current {};
    get_rect_in_parent(&current);
    MoveWindow(m_window, current.left, current.top, width, height, TRUE);
}

bool window_sprite::set_snapshot(bool on)
{
    // m_shown stays 1 during a snapshot although the window is hidden, which lets the same test
    // pass when the snapshot is switched off.
    if (m_shown != 1)
        return false;
    if (on) {
        RECT place {};
        get_rect_in_parent(&place);
        create_for_rect(m_window, &place);
        if (m_window) {
            // Paints the window and its children at once, so the copy below holds current content.
            // Hiding must wait until after the copy.
            RedrawWindow(m_window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            if (texture_library* textures = get_texture_library(); textures && m_main_texture != -1)
                textures->copy_window(m_window, m_main_texture, nullptr);
        }
        m_visible = 1;
        if (m_window)
            ShowWindow(m_window, SW_HIDE);
    } else {
        m_visible = 0;
        if (m_window)
            ShowWindow(m_window, SW_SHOW);
    }
    m_snapshot = on;
    return true;
}

// Screen coordinates minus the parent's outer top left corner: a window at x 130 in a parent at x
// 100 gives left 30. Without a parent they stay screen coordinates; without a window the result is
// all zero.
void window_sprite::get_rect_in_parent(RECT* out)
{
    *out = RECT {};
    if (!m_window)
        return;
    GetWindowRect(m_window, out);
    RECT parent {};
    if (m_parent && GetWindowRect(m_parent, &parent)) {
        out->left -= parent.left;
        out->right -= parent.left;
        out->top -= parent.top;
        out->bottom -= parent.top;
    }
}

bool window_sprite::has_window() { return m_window != nullptr; }

LRESULT window_sprite::default_message(UINT message, WPARAM wparam, LPARAM lparam)
{
    if (m_previous_proc)
        return CallWindowProcW(m_previous_proc, m_window, message, wparam, lparam);
    return DefWindowProcW(m_window, message, wparam, lparam);
}

LRESULT window_sprite::process_message(UINT message, WPARAM wparam, LPARAM lparam, bool& handled)
{
    switch (message) {
    case WM_WINDOWPOSCHANGING: {
        // Outside a rearrangement by the scene, changes of z-order are stripped from the request
        // in place, before the earlier procedure sees it.
        scene2d* current = arranging_scene();
        if (!current || !current->rearranging())
            reinterpret_cast<WINDOWPOS*>(lparam)->flags |= SWP_NOZORDER | SWP_NOOWNERZORDER;
        handled = true;
        return default_message(message, wparam, lparam);
    }
    case WM_WINDOWPOSCHANGED:
        // Ending the message here also suppresses the WM_SIZE and WM_MOVE that DefWindowProcW
        // derives from it.
        handled = true;
        return 0;
    default:
        return 0;
    }
}

LRESULT window_sprite::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* self = static_cast<window_sprite*>(GetPropW(window, sprite_property));
    if (!self)
        return DefWindowProcW(window, message, wparam, lparam);
    bool handled = false;
    const LRESULT result = self->process_message(message, wparam, lparam, handled);
    // A handled message is not passed on again; WM_WINDOWPOSCHANGING has already called
    // default_message itself.
    return handled ? result : self->default_message(message, wparam, lparam);
}

} // namespace yarro3d
