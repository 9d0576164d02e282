#pragma once

#include "src/zel/facet.h"
#include "src/zel/rich_format/rf_scrollable.h"
#include "src/zel/updatable.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kav {
class Stream;
}

namespace zel::rf {
class DocumentCell;
class LinkInfo;
class Style;
}

namespace zel {

/// A facet that shows an HTML document: laid out at the facet's width, drawn
/// into a texture of its size (or straight onto the device when that cannot
/// be), scrolled vertically a line at a time.
///
/// One lock per facet guards its document, layout, scroll state and texture.
/// Only the render thread lays out and draws, or another thread in its stead
/// while the render loop is paused: called on another thread, update(0) lays
/// out there and then while the loop is paused (RenderMng::run_while_paused),
/// and otherwise leaves that to the facet's next per-frame update and waits
/// for it without holding the lock (not at all while the loop is stopping).
/// So the laid-out size is known at once whenever the loop runs no frames
/// (before it first runs, or while the window is minimised).
class KAV_EXPORT rfFacet : public Facet, public Updatable, public scrolling<1>, public scrolling<0> {
public:
    enum drawing_mode : std::int32_t { direct_mode = 0, texture_mode = 1 };

    /// An empty document, registered for per-frame updates; a null or empty name keeps the default.
    explicit rfFacet(const wchar_t* name = nullptr);
    rfFacet(const rfFacet& other);
    rfFacet& operator=(const rfFacet& other);
    ~rfFacet() override;

    /// Reads an HTML document from the stream and rewinds it; a stream that
    /// cannot be read gives an empty document with the current default style. True.
    bool open(std::shared_ptr<kav::Stream> stream);
    /// An empty document with the current default style; the text is not read. False.
    bool open(const wchar_t* text, int length);

    void update(std::uint64_t time) override;
    void render(RenderDevice& device) override;

    /// The widest line and the height of the layout, laying out first when needed.
    long get_media_width();
    long get_media_height();
    std::shared_ptr<rf::Style> get_style() const;
    /// The document's "default" style becomes a copy of style; the layout starts again.
    void set_style(const std::shared_ptr<rf::Style>& style);
    /// Scrolls to the line of the named anchor; false for no name or no such anchor.
    bool goto_anchor(const wchar_t* name);
    /// The link under a point of the facet (origin at its top left); null when none.
    /// The document's cells own it.
    const rf::LinkInfo* get_link_info(long x, long y) const;
    const wchar_t* get_link(long x, long y) const;
    /// Follows a "#name" link under the point to its anchor.
    void on_click(long x, long y);
    void name(const wchar_t* text);
    /// Stored with the document; not shown.
    void slice_tail(const wchar_t* text);
    void use_slice_tail(bool) { }
    /// The document's text (and its HTML) instead of a picture.
    bool copy_to_clipboard() const override;
    void on_size_change() override;

    bool on_do_scroll(scrollable* source, int command, long argument) override;
    void notify(scrollable* source, scroll_info::message command, long new_position, long old_position) override;

    scrolling<1>& vertical() { return *this; }
    scrolling<0>& horizontal() { return *this; }
    std::shared_ptr<rf::DocumentCell> document() const;
    std::int32_t mode() const;
    bool texture_valid() const;

private:
    /// Layout and drawing; on the render thread with the lock held.
    void update_here();
    void draw_texture(RenderDevice& device);
    /// Lays out on this thread while the render loop is paused; false when it is not.
    bool update_while_paused();
    /// Waits for the render thread's next update; the lock is not held.
    void update_on_render_thread();
    /// Minus the absolute top of the first visible line.
    long drawing_offset() const;
    void replace_document(std::shared_ptr<rf::DocumentCell> document);

    mutable std::recursive_mutex m_lock;
    std::shared_ptr<rf::DocumentCell> m_document;
    bool m_texture_valid = false;
    std::int32_t m_mode = direct_mode;

    /// Layouts asked for by other threads, and served by the render thread.
    std::mutex m_request_lock;
    std::condition_variable m_served_signal;
    std::uint64_t m_requested = 0;
    std::uint64_t m_served = 0;
};

}
