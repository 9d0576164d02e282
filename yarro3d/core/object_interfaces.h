#pragma once

// Interfaces of the objects a scene holds and drives: controllers, 3D objects,
// groups and shadows. Each holds the operations the engine's
// code calls so far; the classes behind them join with their own parts.

#include "yarro3d/core/box3d.h"
#include "yarro3d/core/interfaces.h"

#include <cal3d/vector.h>
#include <cstdint>
#include <vector>

struct _triangle3d;

namespace yarro3d {

class ivisibleobject;
class icontrolledobject;
class iscene;

/// Drives one visible object from frame to frame.
class KAV_EXPORT icontroller : public ibase {
public:
    /// The controlled object, null when unbound.
    virtual ivisibleobject* get_object() = 0;
    virtual void set_active(int active) = 0;
    /// Called by the scene every frame with the elapsed milliseconds.
    virtual void update(uint32_t elapsed, int unused) = 0;
    virtual void set_param(uint32_t code, void* value) = 0;
    /// Binds the controller to the object behind the interface; null unbinds.
    virtual void attach(ibase* object) = 0;
    virtual int reserved(uintptr_t a, uintptr_t b) = 0;
    virtual bool get_param(uint32_t code, int* out) = 0;
    /// The controlled object's icontrolledobject, null when unbound or when it has none.
    virtual icontrolledobject* get_controlled_object() = 0;
    virtual ~icontroller() = default;
};

/// A shadow a 3D object casts.
class KAV_EXPORT ishadow : public ibase {
public:
    virtual void render() = 0;
    virtual void update() = 0;
    virtual void set_box(_box3d box) = 0;
    /// The shadow's box in world space.
    virtual _box3d get_box() = 0;
    virtual uint32_t get_colour() = 0;

protected:
    ~ishadow() = default;
};

/// What a scene asks of its 3D objects.
class KAV_EXPORT iobject3d : public ibase {
public:
    /// Takes the light into the object's list; true when the object is a
    /// zone that holds the light.
    virtual bool light_affects(int light_id) = 0;
    virtual void attach_lights(const std::vector<int>& light_ids) = 0;
    /// The scene lets a light go.
    virtual void drop_light(int light_id) = 0;
    virtual void update_shadows() = 0;
    virtual const std::vector<ishadow*>& get_shadow_list() = 0;
    /// Tests the ray; hits are reported to the object's scene. 1 on a hit, else -1.
    virtual int pick(CalVector origin, CalVector direction, CalVector* hit, _triangle3d* face, int mode) = 0;
    /// Value a of the definition file; bit 4 lets a following camera see through the object.
    virtual int get_value_a() = 0;
    virtual void set_fade(float fade) = 0;
    /// 1 when this object is drawn before other, -1 otherwise.
    virtual int compare_draw_order(iobject3d* other) = 0;

protected:
    ~iobject3d() = default;
};

/// A group of 3D objects.
class KAV_EXPORT igroup3d : public ibase {
protected:
    ~igroup3d() = default;
};

} // namespace yarro3d
