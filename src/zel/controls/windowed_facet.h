#pragma once

#include "src/rtl/lockable.h"
#include "src/zel/controls/window_part.h"
#include "src/zel/facet.h"
#include "src/zel/updatable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zel {

class Texture;

/// A facet that shows what a child window of the application's main window
/// draws. The derived control paints the window's picture into a 24-bit
/// top-down DIB (the capture) and copies it into the write texture; the render
/// thread swaps the write and shown textures, so the texture drawn is never
/// the one being written. The window follows the facet's position, size,
/// visibility and stacking, and lets the mouse through wherever another facet
/// lies in front of it.
///
/// Threads: the window and its painting belong to the GUI thread; the facet is
/// placed from the scene's thread, which also keeps the stacking list; update
/// runs on the render thread. The capture lock orders them. It is recursive;
/// on the window's own thread painting takes it only when it is free (see
/// paint_guard), so a holder that waits for the GUI thread never deadlocks.
class KAV_EXPORT WindowedFacet : public WindowPart, public Updatable, public virtual Facet {
public:
    WindowedFacet();
    ~WindowedFacet() override;

    /// Render thread: shows the texture last written, once per new picture.
    void update(std::uint64_t time) override;
    /// Rebuilds the capture bitmap, its DC and both textures for the facet's size.
    void adjust_drawing();
    /// Copies the capture into the write texture; nothing without one.
    void dib_to_backbuff();
    /// Deletes the capture bitmap and its DC.
    void free_res();

    void* get_window() override;
    void free_resources() override;
    void on_topleft_change() override;
    void on_size_change() override;
    void on_visible_change() override;
    void on_depth_change() override;

    /// Places the window among its siblings where the facet is drawn among the other windowed facets.
    virtual void z_order_change(HWND window);
    /// Paints the window's picture into the capture (GUI thread); nothing here.
    virtual void on_paint() { }

    bool process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

    /// Takes the capture lock, waiting for it.
    void lock_capture();
    /// Releases one hold. The last release asks every window whose painting
    /// found the lock held to paint again.
    void unlock_capture();
    /// For painting on the window's thread: takes the lock only when it is free
    /// (or already this thread's); otherwise notes the window for a repaint
    /// once the holder lets go and answers false.
    bool try_lock_capture(HWND painted);

    /// Holds the capture lock for its lifetime.
    class capture_guard {
    public:
        explicit capture_guard(WindowedFacet& facet) : m_facet(facet) { m_facet.lock_capture(); }
        ~capture_guard() { m_facet.unlock_capture(); }
        capture_guard(const capture_guard&) = delete;
        capture_guard& operator=(const capture_guard&) = delete;

    private:
        WindowedFacet& m_facet;
    };

    /// The lock as painting takes it: without waiting on the painted window's
    /// own thread, waiting on any other.
    class paint_guard {
    public:
        paint_guard(WindowedFacet& facet, HWND painted);
        ~paint_guard();
        paint_guard(const paint_guard&) = delete;
        paint_guard& operator=(const paint_guard&) = delete;
        explicit operator bool() const { return m_held; }

    private:
        WindowedFacet& m_facet;
        bool m_held = false;
    };

    HDC capture_dc() const { return m_capture_dc; }
    HBITMAP capture_bitmap() const { return m_capture_bitmap; }
    std::uint32_t stride() const { return m_stride; }
    const std::uint8_t* bits() const { return m_bits; }
    std::shared_ptr<Texture> write_texture() const { return *m_write; }
    std::shared_ptr<Texture> shown_texture() const { return *m_shown; }
    bool new_frame() const { return m_new_frame; }

    /// The process-wide stacking list, front-most first.
    static std::vector<std::pair<const WindowedFacet*, HWND>> stacking_order();

protected:
    /// Whether the facet under the cursor is this one (mouse ownership).
    bool owns_cursor() const;

    std::atomic<bool> m_new_frame { false };
    std::atomic<bool> m_picture_ready { false };
    kav::lockable<kav::try_mutex> m_capture;
    std::shared_ptr<Texture> m_texture1;
    std::shared_ptr<Texture> m_texture2;
    std::shared_ptr<Texture>* m_write = &m_texture1;
    std::shared_ptr<Texture>* m_shown = &m_texture2;
    HDC m_capture_dc = nullptr;
    HBITMAP m_capture_bitmap = nullptr;
    HGDIOBJ m_old_bitmap = nullptr;
    std::uint32_t m_stride = 0;
    std::uint8_t* m_bits = nullptr;

private:
    /// Drops this facet's entries from the stacking list.
    void leave_stacking();

    // Held depth, changed only by the holder.
    int m_capture_depth = 0;
    std::mutex m_skipped_lock;
    std::vector<HWND> m_skipped;
};

}
