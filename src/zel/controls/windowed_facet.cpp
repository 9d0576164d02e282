/*
 * Keeps a child window and a drawn facet in step. Painting fills a capture bitmap, dib_to_backbuff
 * copies it into the write texture and raises a flag, and update swaps the two textures on the
 * render side. The capture lock covers these steps; a paint that finds it taken is noted and asked
 * for again at the last release. A separate process-wide list orders the windows by facet depth,
 * and mouse messages are let through when another facet is under the cursor.
 */
#include "src/zel/controls/windowed_facet.h"

#include "src/application.h"
#include "src/context.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/render_mng.h"
#include "src/zel/texture.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <iterator>

namespace zel {

namespace {

/// Windowed facets in drawing order, front-most first, with their windows.
/// Changed by the thread that places facets; a facet may go away on any
/// thread, so every use holds the lock and never calls out while holding it.
struct Stacking {
    std::mutex lock;
    // The facet pointers own nothing; a facet removes its entries in its destructor.
    std::vector<std::pair<const WindowedFacet*, HWND>> entries;
};

Stacking& stacking()
{
    static Stacking* s = new Stacking;
    return *s;
}

/// The application's main window, null while there is none.
HWND application_window()
{
    if (!kav::kavContext::is_init())
        return nullptr;
    kav::kavIApplication* application = kav::kavContext::instance().application;
    return application ? application->window_handle() : nullptr;
}

bool on_own_thread(HWND window)
{
    return window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

}

WindowedFacet::WindowedFacet() = default;

WindowedFacet::~WindowedFacet()
{
    // Leaving the list comes first because other facets compare themselves with its entries. The
    // window is let go before the bitmap is deleted, so no paint message arrives for a capture
    // that is gone.
    leave_stacking();
    unsubclass();
    free_res();
}

void WindowedFacet::lock_capture()
{
    m_capture.do_lock();
    // Changed only after the lock is taken, so the lock guards the count too.
    ++m_capture_depth;
}

void WindowedFacet::unlock_capture()
{
    // An inner release leaves the lock with this thread, so it is too early for repaints.
    if (m_capture_depth > 1) {
        --m_capture_depth;
        m_capture.do_unlock();
        return;
    }
    // The skipped list is taken and the lock let go as one step against
    // try_lock_capture, so a paint either is noted here or finds the lock free.
    std::vector<HWND> skipped;
    {
        std::lock_guard guard(m_skipped_lock);
        skipped.swap(m_skipped);
        --m_capture_depth;
        m_capture.do_unlock();
    }
    // This only marks the windows for painting; the paint itself comes later on each window's
    // thread. Both locks are released by now.
    for (HWND window : skipped)
        InvalidateRect(window, nullptr, FALSE);
}

bool WindowedFacet::try_lock_capture(HWND painted)
{
    if (m_capture.do_trylock()) {
        ++m_capture_depth;
        return true;
    }
    // The holder may have let go since the first try. If this second try fails as well, the holder
    // has not yet collected the list, so a window noted now will be repainted. Trying instead of
    // waiting here avoids a deadlock with unlock_capture, which takes the two locks in the
    // opposite order.
    std::lock_guard guard(m_skipped_lock);
    if (m_capture.do_trylock()) {
        ++m_capture_depth;
        return true;
    }
    if (painted && std::find(m_skipped.begin(), m_skipped.end(), painted) == m_skipped.end())
        m_skipped.push_back(painted);
    return false;
}

WindowedFacet::paint_guard::paint_guard(WindowedFacet& facet, HWND painted)
    : m_facet(facet)
{
    // Waiting on the window's thread could block a holder that is itself waiting for that thread.
    // With a null window the guard waits like any other thread.
    if (on_own_thread(painted)) {
        m_held = m_facet.try_lock_capture(painted);
        return;
    }
    m_facet.lock_capture();
    m_held = true;
}

WindowedFacet::paint_guard::~paint_guard()
{
    // A skipped paint never took the lock and must not release it.
    if (m_held)
        m_facet.unlock_capture();
}

void WindowedFacet::update(std::uint64_t)
{
    capture_guard guard(*this);
    if (!m_new_frame)
        return;
    // Swaps the pointers, not the textures: if m_write was at m_texture1, m_shown now points there
    // and the next copy goes to m_texture2.
    std::swap(m_write, m_shown);
    m_new_frame = false;
    refresh_texture(*m_shown);
}

// Takes no lock itself; adjust_drawing calls it with the lock held. The fields are cleared, so a
// second call does nothing.
void WindowedFacet::free_res()
{
    if (m_capture_dc) {
        // A bitmap cannot be deleted while it is selected into a DC, so the original one goes back
        // first.
        SelectObject(m_capture_dc, m_old_bitmap);
        DeleteDC(m_capture_dc);
    }
    if (m_capture_bitmap)
        DeleteObject(m_capture_bitmap);
    m_capture_dc = nullptr;
    m_capture_bitmap = nullptr;
    m_old_bitmap = nullptr;
    m_bits = nullptr;
    m_stride = 0;
}

void WindowedFacet::adjust_drawing()
{
    capture_guard guard(*this);
    free_res();
    const bool empty = get_width() < 1 || get_height() < 1;
    const long width = empty ? 2 : get_width();
    const long height = empty ? 2 : get_height();
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    // Negative for top-down rows, so m_bits points at the top row.
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The capture fields are still null from free_res, so dib_to_backbuff does nothing until a
    // later rebuild succeeds.
    if (!bitmap)
        return;
    DIBSECTION section {};
    GetObject(bitmap, sizeof section, &section);
    m_capture_bitmap = bitmap;
    m_bits = static_cast<std::uint8_t*>(bits);
    // Rounds up to a multiple of four: 30 becomes 32, and 32 stays 32.
    m_stride = (static_cast<std::uint32_t>(section.dsBm.bmWidthBytes) + 3) & ~3u;
    HWND window = static_cast<HWND>(get_window());
    // Without a window this is the screen's DC, so a facet can build its capture before it has a
    // window.
    HDC window_dc = GetDC(window);
    m_capture_dc = CreateCompatibleDC(window_dc);
    ReleaseDC(window, window_dc);
    m_old_bitmap = SelectObject(m_capture_dc, m_capture_bitmap);

    m_write = &m_texture1;
    m_shown = &m_texture2;
    if (empty) {
        m_texture1.reset();
        m_texture2.reset();
        return;
    }
    std::shared_ptr<TextureManager> textures = zelContext::instance().texture_manager;
    if (!textures)
        return;
    m_texture1 = textures->create(L"WFacet::_texture1", width, height, bimage_x8r8g8b8, texture_2d, 0, 0, 1.0f, 1);
    m_texture2 = textures->create(L"WFacet::_texture2", width, height, bimage_x8r8g8b8, texture_2d, 0, 0, 1.0f, 1);
    // The facet starts out drawing the write texture, so the first copy lands in the texture it
    // already has, before any swap.
    put_texture(m_texture1, true);
}

void WindowedFacet::dib_to_backbuff()
{
    capture_guard guard(*this);
    if (!*m_write || !m_bits)
        return;
    (*m_write)->load_pixels(m_bits, bimage_r8g8b8, get_width(), get_height(), static_cast<long>(m_stride), 0, 0, -1, -1);
    // Raised only after the pixels are in place. Further copies before the next update overwrite
    // the same texture.
    m_new_frame = true;
}

void* WindowedFacet::get_window()
{
    HWND window = hwnd();
    return window && IsWindow(window) ? window : nullptr;
}

void WindowedFacet::free_resources()
{
    // The capture bitmap stays; with both textures gone, dib_to_backbuff returns early until
    // adjust_drawing creates them again.
    Facet::free_resources();
    capture_guard guard(*this);
    m_texture1.reset();
    m_texture2.reset();
}

void WindowedFacet::on_topleft_change()
{
    if (HWND window = static_cast<HWND>(get_window()))
        SetWindowPos(window, nullptr, static_cast<int>(get_left()), static_cast<int>(get_top()), 0, 0,
            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowedFacet::on_size_change()
{
    // Done before the window is resized, so a paint caused by the resize already finds a capture
    // of the new size. It runs without a window too.
    adjust_drawing();
    if (HWND window = static_cast<HWND>(get_window()))
        SetWindowPos(window, nullptr, 0, 0, static_cast<int>(get_width()), static_cast<int>(get_height()),
            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowedFacet::on_visible_change()
{
    // SW_SHOWNA shows the window without activating it, so the focus stays where it is.
    if (HWND window = static_cast<HWND>(get_window()))
        ShowWindow(window, get_visible() ? SW_SHOWNA : SW_HIDE);
}

void WindowedFacet::on_depth_change()
{
    z_order_change(static_cast<HWND>(get_window()));
}

void WindowedFacet::z_order_change(HWND window)
{
    HWND in_front = nullptr;
    bool top = false;
    {
        Stacking& s = stacking();
        std::lock_guard guard(s.lock);
        // The facet's own entry is taken out before the search, so it is placed afresh by its
        // current depth. Entries of destroyed windows go at the same time, even when the facet has
        // no window.
        std::erase_if(s.entries, [&](const auto& entry) {
            return !IsWindow(entry.second) || (entry.first == this && entry.second == window);
        });
        if (!window || !IsWindow(window))
            return;
        // The list runs from the front: the facets in front of this one come first.
        auto at = std::partition_point(s.entries.begin(), s.entries.end(),
            [this](const auto& entry) { return entry.first->is_deep(*this); });
        // With b at depth 5 and a at depth 10 in the list, a new c at depth 10 stops at a: it is
        // inserted between them, and its window goes directly below b's.
        top = at == s.entries.begin();
        if (!top)
            in_front = std::prev(at)->second;
        // The neighbour's window is read before this, because inserting invalidates the iterator.
        s.entries.insert(at, { this, window });
    }
    // Placed outside the lock: the window's thread may be the one waiting for it.
    SetWindowPos(window, top ? HWND_TOP : in_front, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

std::vector<std::pair<const WindowedFacet*, HWND>> WindowedFacet::stacking_order()
{
    Stacking& s = stacking();
    // Returns a copy, so the caller reads it without the lock; a facet in it may be gone by then.
    std::lock_guard guard(s.lock);
    return s.entries;
}

void WindowedFacet::leave_stacking()
{
    Stacking& s = stacking();
    std::lock_guard guard(s.lock);
    std::erase_if(s.entries, [this](const auto& entry) { return entry.first == this; });
}

bool WindowedFacet::owns_cursor() const
{
    HWND application = application_window();
    RenderMng* manager = zelContext::instance().render_manager;
    if (!application || !manager)
        return false;
    POINT cursor {};
    GetCursorPos(&cursor);
    // Facets are looked up in client coordinates of the main window, while GetCursorPos gives
    // screen coordinates.
    ScreenToClient(application, &cursor);
    std::shared_ptr<Facet> under = manager->get_facet_under(static_cast<int>(cursor.x), static_cast<int>(cursor.y));
    // The cast matters: the Facet part of this object can lie at a different address than the
    // object itself.
    return under.get() == static_cast<const Facet*>(this);
}

bool WindowedFacet::process_window_message(HWND window, UINT message, WPARAM, LPARAM, LRESULT& result)
{
    switch (message) {
    case WM_ERASEBKGND:
        // Reports the background as erased, so the default handling does not fill it.
        result = 1;
        return true;
    case WM_PAINT:
        // Without this, WM_PAINT would keep coming, since no BeginPaint is called here. It comes
        // before on_paint so that a repaint requested for a skipped paint is not wiped out.
        ValidateRect(window, nullptr);
        on_paint();
        result = 0;
        return true;
    case WM_NCHITTEST:
        if (owns_cursor())
            return false;
        // Makes the system try the windows beneath this one on the same thread.
        result = HTTRANSPARENT;
        return true;
    case WM_SETCURSOR:
        if (owns_cursor())
            return false;
        // Claimed without setting a cursor, so the window's previous procedure cannot set its own
        // over the facet in front.
        result = 0;
        return true;
    default:
        return false;
    }
}

}
