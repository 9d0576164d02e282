#pragma once

#include "src/zel/rich_format/rf_cell.h"

namespace zel {
class Facet;
}

namespace zel::rf {

/// An inline picture shown through a facet of its own.
class KAV_EXPORT ImageCell : public Cell {
public:
    enum alignment_kind : std::int32_t { image_bottom = 0, image_top = 1, image_middle = 3 };

    explicit ImageCell(std::shared_ptr<Facet> facet) : facet(std::move(facet)) { }
    ~ImageCell() override;

    void layout(long width, RenderDevice& device, layout_context& context) override;
    /// Shows the part of the picture inside the band; the facet's size and crop come back afterwards.
    void draw(RenderDevice& device, long x, long y, long top, long bottom, draw_context* context) override;
    void draw_offscreen(RenderDevice&, long, long, long, long, draw_context*) override { }

    bool can_break_before() override { return true; }
    bool is_marker() override { return false; }

    std::shared_ptr<Facet> facet;
    /// Kind 0 keeps the facet's own size.
    unit width_unit { 0, unit_number };
    unit height_unit { 0, unit_number };
    unit hspace { 0, unit_pixels };
    unit vspace { 0, unit_pixels };
    std::int32_t alignment = image_bottom;
};

}
