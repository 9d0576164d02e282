#pragma once

#include "src/zel/facet.h"

namespace zel {

/// A drawable that renders itself from vertices of its own; the base of the
/// outline shapes. The render device's render_primitive hands it the device.
class KAV_EXPORT Primitive : public Renderable {
public:
    ~Primitive() override;

protected:
    Primitive() = default;
    Primitive(const Primitive&) = default;
    Primitive& operator=(const Primitive&) = default;
};

}
