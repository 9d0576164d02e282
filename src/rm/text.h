#pragma once

#include "src/rm/render_object.h"
#include "src/rm/visual_interfaces.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace zel {
class rfFacet;
}

namespace rm {

/// Scrolling, style and text of a text render object. Scrolling acts on the
/// vertical axis and stays within its range. Without a facet every operation
/// does nothing and answers 0 or false, except page_down, page_up and
/// operation 14, which answer true.
class rmIText {
public:
    virtual long scroll_y() = 0;                                  // 0
    virtual void set_scroll_y(long position) = 0;                 // 1
    virtual long scroll_x() = 0;                                  // 2
    virtual void text_reserved3(long) = 0;                        // 3
    /// Reads the media's text again and lays it out.
    virtual void update_text() = 0;                               // 4
    /// Applies the media's style record and lays out again.
    virtual void update_style() = 0;                              // 5
    /// The same as update_text.
    virtual void reread_text() = 0;                               // 6
    virtual void text_reserved7() = 0;                            // 7
    /// Applies the media's background colour; no new layout.
    virtual void update_background() = 0;                         // 8
    virtual void scroll_to(long position) = 0;                    // 9
    /// One page, the facet's height, down; true.
    virtual bool page_down() = 0;                                 // 10
    virtual bool page_up() = 0;                                   // 11
    virtual bool text_reserved12(std::intptr_t) = 0;              // 12
    /// Scrolls to the named anchor; false when there is none.
    virtual bool goto_anchor(const wchar_t* name) = 0;            // 13
    virtual bool text_reserved14(std::intptr_t) = 0;              // 14

protected:
    ~rmIText() = default;
};

/// The render object of a rich text: an HTML document read from the media's
/// source, or else the media's own text (plain or markup), laid out by zel's
/// rich-text facet at the media's width. It reports the document's size and
/// scroll range to the media, follows links to anchors when clicked, and saves
/// its text.
///
/// Used on the render thread, or on the scene manager's thread while the
/// render loop is paused (a page loaded before the loop first runs, or while
/// the window is minimised): the facet lays out at once on either.
class KAV_EXPORT rmText final : public rmRenderObject,
                                public rmIRenderObjectEntry,
                                public rmILoadable,
                                public rmIVisual,
                                public rmIElement,
                                public rmIText {
public:
    explicit rmText(plix::plixIMediaObject* media);
    /// The facet leaves its layer.
    ~rmText() override;

    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }

    rmILoadable* get_loadable() override { return this; }
    rmIVisual* get_visual() override { return this; }
    rmIElement* get_element() override { return this; }
    rmIText* get_text() override { return this; }

    /// Makes the facet on the first load, places it, and shows the source's
    /// document or, failing that, the media's text. Always true.
    bool load() override;
    /// The source's resource, or else the media's text as UTF-16 with its
    /// byte-order mark, through the Save As dialog; false without either.
    bool save(const wchar_t* name) override;

    void on_topleft_change() override;
    /// Lays the document out again for the media's size.
    void on_size_change() override;
    void on_depth_change() override;
    void on_visible_change() override;
    void on_alpha_change() override;
    /// The laid-out document's size.
    std::pair<long, long> get_native_size() override;
    void crop(long, long, long, long) override { }
    kav::Rect get_crop_rect() override { return {}; }
    void visual_reserved8(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    long hit_test(long, long) override { return -1; }
    bool copy_to_clipboard() override;
    zel::Facet* get_facet() override;

    long focus() override { return 0; }
    void element_reserved1() override { }
    void on_enabled_change() override { }
    /// Follows the link under the media's "xMouse" and "yMouse".
    void click() override;
    void element_reserved4() override { }
    void element_reserved5() override { }
    void element_reserved6() override { }
    bool element_reserved7() override { return false; }
    bool element_reserved8() override { return false; }
    bool link_at(long x, long y, void* sink) override;

    long scroll_y() override;
    void set_scroll_y(long position) override;
    long scroll_x() override;
    void text_reserved3(long) override { }
    void update_text() override;
    void update_style() override;
    void reread_text() override { update_text(); }
    void text_reserved7() override { }
    void update_background() override;
    void scroll_to(long position) override;
    bool page_down() override;
    bool page_up() override;
    bool text_reserved12(std::intptr_t) override { return false; }
    bool goto_anchor(const wchar_t* name) override;
    bool text_reserved14(std::intptr_t) override { return true; }

    /// The facet, made by the first load; null before it.
    std::shared_ptr<zel::rfFacet> rich_facet() const { return m_facet; }

private:
    /// Lays the document out for the media's size and reports what it takes.
    void lay_out();

    std::shared_ptr<zel::rfFacet> m_facet;
    bool m_on_layer = false;
};

}
