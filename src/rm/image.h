#pragma once

#include "src/rm/visible_object.h"

#include <memory>
#include <string>
#include <utility>

namespace zel {
class BitmapImage;
class Facet;
class ImageDecoder;
}

namespace rm {

/// The render object of a still picture: a facet on zel's layer of the media's
/// depth, showing the picture its source names, at the media's placement. It
/// reports the picture's size to the media where the media gives none, and
/// hosts the content plug-ins among the media's children.
///
/// Used on the render thread only (or while the render loop is paused).
class KAV_EXPORT rmImage : public rmVisibleObject,
                           public rmIVisual,
                           public rmIElement,
                           public rmISnapshot {
public:
    explicit rmImage(plix::plixIMediaObject* media);
    /// The facet leaves its layer.
    ~rmImage() override;

    rmIVisual* get_visual() override { return this; }
    rmIElement* get_element() override { return this; }
    rmISnapshot* get_image() override { return this; }

    /// Shows the picture of the media's source again, replacing the facet.
    bool load() override;
    /// A copy of the source's resource, through the Save As dialog.
    bool save(const wchar_t* name) override;

    long get_value(const char* name, short* out, void* unused) override;
    void* get_pointer(const char* name) override;

    void on_topleft_change() override;
    void on_size_change() override;
    void on_depth_change() override;
    void on_visible_change() override;
    void on_alpha_change() override;
    std::pair<long, long> get_native_size() override;
    void crop(long x, long y, long width, long height) override;
    kav::Rect get_crop_rect() override;
    void visual_reserved8(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    long hit_test(long x, long y) override;
    bool copy_to_clipboard() override;
    zel::Facet* get_facet() override { return m_facet.get(); }

    long focus() override { return 0; }
    void element_reserved1() override { }
    void on_enabled_change() override { }
    void click() override { }
    void element_reserved4() override { }
    void element_reserved5() override { }
    void element_reserved6() override { }
    bool element_reserved7() override { return false; }
    bool element_reserved8() override { return false; }
    bool link_at(long, long, void*) override { return false; }

    void snapshot(plix::plixIMediaObject** media, long left, long top, long right, long bottom) override;
    void snapshot_reserved1(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
        std::intptr_t) override { }
    void snapshot_reserved2(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) override { }

protected:
    /// The media's source name; empty when there is none.
    std::wstring source_name() const;
    /// Reports a size to the media without taking it back as the media's own.
    void report_size(long width, long height);
    /// Puts the facet on the layer of the depth.
    void put_on_layer(long depth);
    /// A new facet that carries the name of what it shows.
    static std::shared_ptr<zel::Facet> make_facet(const std::wstring& name);
    /// Counts the picture the decoder described in the page's budget, before
    /// its pixels are made; false (traced by the manager) when it is past the
    /// budget. With no decoder, the picture shown before is no longer counted.
    bool count_picture(const zel::ImageDecoder* decoder);

    std::shared_ptr<zel::Facet> m_facet;
    std::pair<long, long> m_native_size { 0, 0 };
    bool m_size_given = false;
    bool m_reporting_size = false;

private:
    /// The first frame of the named picture; empty when there is none, and
    /// "no_image_decoder" told to the scene manager when no decoder takes it.
    std::shared_ptr<zel::BitmapImage> decode(const std::wstring& name);
};

}
