#pragma once

// Handles that the 3D scene controller shows for the cameras and lights of the
// scene it edits: drawn over the scene, hit by the pointer's ray and moved by
// the editing tools. Moving a camera handle is a property write to the camera's
// media object; the scene manager then moves the camera.

#include "yarro3d/core/box3d.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>
#include <cstdint>
#include <string>

namespace plix {
class plixIMediaObject;
}
namespace yarro3d {
class icamera;
class ilight;
class irenderer;
}

namespace rm {

/// What a handle answers the controller. Positions are world points.
class rmIEditHandle {
public:
    /// The camera or lights media object the handle belongs to.
    virtual plix::plixIMediaObject* owner() = 0;                                   // 0
    virtual void set_position(const CalVector& position) = 0;                      // 1
    virtual void set_rotation(const CalQuaternion& rotation) = 0;                  // 2
    virtual void set_scale(const CalVector& scale) = 0;                            // 3
    /// (0, 0, 0) without a target.
    virtual CalVector get_position() = 0;                                          // 4
    virtual CalQuaternion get_rotation() = 0;                                      // 5
    virtual CalVector get_scale() = 0;                                             // 6
    /// Draws the handle as the viewing camera sees it, between the renderer's
    /// begin_view and end_view.
    virtual void draw(yarro3d::icamera* viewing) = 0;                              // 7
    virtual void reserved8() = 0;                                                  // 8
    /// 1 when the ray (direction normalised) meets the handle, with the entry
    /// distance in *distance; -1 otherwise. *distance comes in as the world
    /// size of one pixel at the handle, which sizes the handle's hit cube.
    virtual int hit_test(const CalVector& origin, const CalVector& direction, float* distance) = 0; // 9
    virtual _box3d bounds() = 0;                                                   // 10

protected:
    ~rmIEditHandle() = default;
};

/// A handle as the controller keeps it: it owns neither its owner media nor
/// the engine object it shows.
class KAV_EXPORT rmEditHandle {
public:
    explicit rmEditHandle(plix::plixIMediaObject* owner) : m_owner(owner) { }
    rmEditHandle(const rmEditHandle&) = delete;
    rmEditHandle& operator=(const rmEditHandle&) = delete;
    virtual ~rmEditHandle() = default;
    /// The kind's edit interface; null in the base.
    virtual rmIEditHandle* edit() { return nullptr; }

protected:
    plix::plixIMediaObject* m_owner;
};

/// A handle that is only moved: it keeps no rotation or scale.
class KAV_EXPORT rmMoveHandle : public rmEditHandle, public rmIEditHandle {
public:
    using rmEditHandle::rmEditHandle;
    rmIEditHandle* edit() override { return this; }
    plix::plixIMediaObject* owner() override { return m_owner; }
    void set_rotation(const CalQuaternion&) override { }
    void set_scale(const CalVector&) override { }
    CalQuaternion get_rotation() override { return CalQuaternion(0, 0, 0, 1); }
    CalVector get_scale() override { return CalVector(0, 0, 0); }
    void reserved8() override { }
};

/// The eye of a camera: its frustum and two screen markers; moving it writes
/// the owner's "position".
class KAV_EXPORT rmCameraEyeHandle final : public rmMoveHandle {
public:
    rmCameraEyeHandle(plix::plixIMediaObject* owner, yarro3d::icamera* target)
        : rmMoveHandle(owner), m_target(target) { }
    void set_position(const CalVector& position) override;
    CalVector get_position() override;
    void draw(yarro3d::icamera* viewing) override;
    /// A cube of half size 6 x *distance around the eye.
    int hit_test(const CalVector& origin, const CalVector& direction, float* distance) override;
    /// The frustum's box; empty without a target.
    _box3d bounds() override;

    /// Half width, half height and depth of the frustum's far rectangle.
    struct Extents {
        float r;
        float u;
        float d;
    };
    Extents extents() const;

private:
    yarro3d::icamera* m_target;
};

/// The target point of a camera; moving it writes the owner's "dest".
class KAV_EXPORT rmCameraTargetHandle final : public rmMoveHandle {
public:
    rmCameraTargetHandle(plix::plixIMediaObject* owner, yarro3d::icamera* target)
        : rmMoveHandle(owner), m_target(target) { }
    void set_position(const CalVector& position) override;
    CalVector get_position() override;
    /// The eye handle draws the target's marker.
    void draw(yarro3d::icamera*) override { }
    /// A cube of half size 3 x *distance around the target.
    int hit_test(const CalVector& origin, const CalVector& direction, float* distance) override;
    _box3d bounds() override;

private:
    yarro3d::icamera* m_target;
};

/// One engine light: an octahedron of constant screen size; it is moved
/// directly and never hit by the pointer.
class KAV_EXPORT rmLightHandle final : public rmMoveHandle {
public:
    rmLightHandle(plix::plixIMediaObject* owner, yarro3d::ilight* target) : rmMoveHandle(owner), m_target(target) { }
    void set_position(const CalVector& position) override;
    CalVector get_position() override;
    void draw(yarro3d::icamera* viewing) override;
    int hit_test(const CalVector&, const CalVector&, float*) override { return -1; }
    _box3d bounds() override;

    /// The octahedron's half size for that viewing camera: 10 pixels' worth.
    float marker_size(yarro3d::icamera* viewing);

private:
    yarro3d::ilight* m_target;
};

/// The text "x; y; z" of a vector, each "%f" in the C locale whatever the
/// process's locale is.
KAV_EXPORT std::wstring vector_text(double x, double y, double z);
/// The same with a fourth value.
KAV_EXPORT std::wstring vector_text(double x, double y, double z, double w);

/// The outline of a screen rectangle (pixels), drawn through the renderer's 2D lines.
KAV_EXPORT void outline_rect(yarro3d::irenderer* renderer, float left, float top, float right, float bottom,
    std::uint32_t colour);

}
