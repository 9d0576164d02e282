#pragma once

#include "src/zel/facet.h"
#include "src/zel/render_device.h"

#include <memory>

namespace zel {

class VertexBuffer;

/// A drawable that renders itself from vertices of its own; the base of the
/// outline shapes. The render device's render_primitive hands it the device.
/// Copies share the vertex buffer until one of them builds a new one.
class KAV_EXPORT Primitive : public Renderable {
public:
    /// Always false: primitives take no part in the facets' ordering.
    bool is_deep(const Renderable& other) const override;
    ~Primitive() override;

    /// The vertices drawn; empty until the first build.
    std::shared_ptr<VertexBuffer> vertices;
    zelRenderPrimitiv kind {};
    unsigned count = 0;
    /// The vertex buffer must be rebuilt before the next draw.
    bool dirty = false;

protected:
    Primitive() = default;
    Primitive(const Primitive&) = default;
    Primitive& operator=(const Primitive&) = default;
};

}
