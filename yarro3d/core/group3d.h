#pragma once

// A group: a 3D object without a model of its own whose members are its
// children, so that moving the group moves them. Its definition file is a
// scene file; a pick on the group picks its members.

#include "yarro3d/core/object3d.h"

#include <vector>

namespace yarro3d {

class KAV_EXPORT group3d : public object3d, public igroup3d {
public:
    group3d() = default;
    /// Every member leaves (its placement stays as stored), then the object goes.
    ~group3d() override;

    void release() override;
    /// ibase, igroup3d, iobject3d, iloadable, icollisionobject, ivisibleobject; nothing else.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    int get_members(std::vector<ibase*>* list) override;
    /// Reads the scene file for the owning scene; its 3D objects and sky
    /// boxes become members placed where they stood in the world. False
    /// without a scene or when the file cannot be read.
    bool load(const char* name) override;
    /// The nearest member's hit (the first at equal distance); -1 when all miss.
    int pick(CalVector origin, CalVector direction, CalVector* hit, _triangle3d* face, int mode) override;
    /// The members advance with their group, which has no model to advance.
    void advance(float elapsed) override;

    void add_child(visible_object* child) override;
    void remove_child(visible_object* child) override;

    const std::vector<visible_object*>& members() const { return m_members; }
    igroup3d* as_igroup3d() { return this; }

private:
    std::vector<visible_object*> m_members;
};

} // namespace yarro3d
