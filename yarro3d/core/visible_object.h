#pragma once

// The base of everything the engine draws, and its 3D extension with a place
// in the world, a parent, children and collision shapes.

#include "yarro3d/core/box3d.h"
#include "yarro3d/core/comstring.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/oriented_box.h"
#include "yarro3d/core/plugin_holder.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>
#include <cstdint>
#include <map>
#include <vector>

struct sstatistic;

namespace yarro3d {

class iscene;
class icontroller;
class ireslibrary;
class texture_library;
class surface_library;
class engine_window;
class renderer;
class visible_object;
class engine;

/// Bits of an object's flags word.
namespace object_flag {
inline constexpr uint32_t sprite = 0x4;
inline constexpr uint32_t object3d = 0x8;
inline constexpr uint32_t billboard = 0x10;
inline constexpr uint32_t zone = 0x80;
inline constexpr uint32_t background = 0x100;
inline constexpr uint32_t moved = 0x200;
inline constexpr uint32_t linked = 0x400;
inline constexpr uint32_t unpickable = 0x800;
inline constexpr uint32_t walkable = 0x1000;
inline constexpr uint32_t intangible = 0x2000;
inline constexpr uint32_t submesh_flags = 0x4000;
inline constexpr uint32_t touchable = 0x8000;
inline constexpr uint32_t gravity = 0x20000;
inline constexpr uint32_t window_sprite = 0x40000;
} // namespace object_flag

/// What the host draws and advances each frame.
class KAV_EXPORT ivisibleobject : public ibase {
public:
    virtual int draw() = 0;
    virtual int render() = 0;
    virtual void advance(float elapsed) = 0;
    virtual int cull() = 0;
    virtual bool is_visible() = 0;
    virtual void set_draw_mode(int mode) = 0;
    virtual int get_draw_mode() = 0;
    virtual bool is_loaded() = 0;
    virtual void set_visible(int visible) = 0;
    /// Inserts the pair; an existing key keeps its value and the answer is false.
    virtual bool set_user_data(int key, int value) = 0;
    /// The value under key, 0 when none.
    virtual int get_user_data(int key) = 0;
    virtual iscene* get_scene() = 0;
    virtual void set_tag(uintptr_t tag) = 0;
    virtual uint32_t get_flags() = 0;
    virtual void set_flags(uint32_t flags) = 0;
    virtual CComString get_name() = 0;
    virtual const char* get_help() = 0;
    virtual void set_help(const char* text) = 0;
    virtual void set_loaded(bool loaded) = 0;

protected:
    ~ivisibleobject() = default;
};

class KAV_EXPORT icontrolledobject : public ibase {
public:
    virtual void set_controller(icontroller* controller) = 0;

protected:
    ~icontrolledobject() = default;
};

class KAV_EXPORT ibutton : public ibase {
public:
    /// False makes the object unpickable.
    virtual void set_enabled(bool enabled) = 0;
    virtual bool is_enabled() = 0;

protected:
    ~ibutton() = default;
};

/// Placement, bounds and collision of a 3D object.
class KAV_EXPORT icollisionobject : public ibase {
public:
    /// What intersect and collide_walk answer when nothing was met.
    static constexpr int no_hit = -1;

    virtual void set_collision_margin(float margin) = 0;
    virtual void set_gravity(bool on) = 0;
    virtual void set_bounds_ignored(_box3d box) = 0;
    virtual void set_collision_kind(int kind, CalVector vector) = 0;
    virtual void set_bounce_factor(float factor) = 0;
    virtual void set_slide_factor(float factor) = 0;
    /// Moves the object under parent (null: to the top), keeping its world placement.
    virtual void set_collision_parent(icollisionobject* parent) = 0;
    virtual void set_local_bounds(const _box3d& box) = 0;
    /// Sweeps box (relative to *position) along direction for *distance;
    /// answers whether something was touched.
    virtual bool collide_box(const _box3d& box, CalVector* position, const CalVector& direction, float* distance) = 0;
    virtual bool collide_move(CalVector direction, float distance) = 0;
    virtual bool step(int code, float amount) = 0;
    virtual oriented_box get_oriented_box() = 0;
    virtual _box3d get_box() = 0;
    virtual _box3d get_model_box() = 0;
    virtual float get_bounce_factor() = 0;
    virtual float get_slide_factor() = 0;
    virtual void set_model_box(const _box3d& box) = 0;
    virtual void set_position(CalVector position) = 0;
    /// An all-zero quaternion is ignored.
    virtual void set_rotation(CalQuaternion rotation) = 0;
    virtual void set_outer_scale(CalVector scale) = 0;
    virtual void set_scale(CalVector scale) = 0;
    virtual CalVector get_outer_scale() = 0;
    virtual CalVector get_scale() = 0;
    virtual CalVector get_position() = 0;
    virtual CalQuaternion get_rotation() = 0;
    virtual CalVector get_world_position() = 0;
    virtual CalQuaternion get_world_rotation() = 0;
    virtual _matrix3d* get_world_matrix() = 0;
    /// The inverse of the world matrix; the identity when it has none.
    virtual _matrix3d get_inverse_world_matrix() = 0;
    virtual _box3d* get_model_box_pointer() = 0;
    virtual _box3d get_bounds() = 0;
    virtual int collide_walk(const _box3d& moving, const CalVector& direction, float* parameter, CalVector& normal,
                             CalVector& point) = 0;
    virtual int intersect(const _box3d& moving, const CalVector& direction, float* parameter, CalVector& normal,
                          CalVector& point) = 0;
    virtual void local_to_world(CalVector* point) = 0;
    virtual void world_to_local(CalVector* point) = 0;
    virtual void local_to_world_direction(CalVector* direction) = 0;
    virtual void world_to_local_direction(CalVector* direction) = 0;
    virtual bool touch_lists_changed() = 0;
    virtual bool in_camera_view(int unused) = 0;
    virtual int get_collision_shape() = 0;
    virtual const std::vector<visible_object*>* get_entered_objects() = 0;
    virtual const std::vector<visible_object*>* get_left_objects() = 0;
    virtual const std::vector<visible_object*>* get_touching_objects() = 0;

protected:
    ~icollisionobject() = default;
};

/// Fields and operations every drawn object shares. Drawing, rendering and
/// culling are each class's own.
class KAV_EXPORT visible_object_base : public plugin_holder,
                                       public ivisibleobject,
                                       public icontrolledobject,
                                       public ibutton {
public:
    visible_object_base();
    ~visible_object_base() override;

    void release() override;
    /// ibase, ibutton, ivisibleobject, icontrolledobject, in this order.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    /// Lets the controller and the scene go, and drops the name.
    virtual void detach();

    void advance(float elapsed) override;
    bool is_visible() override;
    void set_draw_mode(int mode) override;
    int get_draw_mode() override;
    bool is_loaded() override;
    void set_visible(int visible) override;
    bool set_user_data(int key, int value) override;
    int get_user_data(int key) override;
    iscene* get_scene() override;
    void set_tag(uintptr_t tag) override;
    uint32_t get_flags() override;
    void set_flags(uint32_t flags) override;
    CComString get_name() override;
    const char* get_help() override;
    void set_help(const char* text) override;
    void set_loaded(bool loaded) override;

    void set_controller(icontroller* controller) override;
    void set_enabled(bool enabled) override;
    bool is_enabled() override;

    ivisibleobject* as_visible() { return this; }
    ibase* as_ibase() { return static_cast<ipluginsupport*>(this); }

    /// The engine of the object's scene, else the engine that was current
    /// when the object was made (null once it is destroyed), else the current engine.
    yarro3d::engine* serving_engine();
    /// The parts of the engine that serve the object.
    sstatistic* get_statistic();
    ireslibrary* get_resource_library();
    texture_library* get_texture_library();
    surface_library* get_surface_library();
    engine_window* get_engine_window();
    yarro3d::renderer* get_renderer();

    /// On the object's renderer: its lighting and cull words, depth test on.
    void apply_blend_states();
    /// Takes the renderer's frame counter as the object's frame stamp; answers the visible flag.
    int cull_stamp();

    void set_name(const char* name) { m_name = name; }
    uint32_t frame_stamp() const { return m_frame_stamp; }
    icontroller* controller() const { return m_controller; }

    uint32_t m_flags = 0;
    int m_vertex_record = -1;
    int m_index_record = -1;
    int m_stage_colour[8] = { 0x16, 0x20, 0x20, 0, 0, 0, 0, 0 };
    int m_stage_alpha[8] = { 0x16, 0x20, 0x20, 0, 0, 0, 0, 0 };
    int m_lighting = 1;
    int m_cull = 1;
    int m_draw_mode = 1;
    int m_vertex_stride = 36;
    int m_vertex_format = 0x152;
    icontroller* m_controller = nullptr;
    iscene* m_scene = nullptr;
    /// The serial number of the engine current when the object was made; 0 for none.
    uint64_t m_engine_serial = 0;
    int m_pick_serial = 0;
    uint32_t m_frame_stamp = 0;
    int m_stamp_words[2] = {};
    CComString m_name;
    uintptr_t m_tag = 0;
    int m_visible = 1;
    std::map<int, int> m_user_data;
    uint8_t m_translucent = 0;
    CComString m_help;
    uint8_t m_loaded = 0;
    int m_shadow_mode = 1;
    float m_fade = 1.0f;
    int m_draw_priority = 0;
};

/// Where an object takes its placement from another object.
struct KAV_EXPORT link_record {
    CalVector position;
    CalQuaternion rotation;
    visible_object* object = nullptr;
    _matrix3d matrix;
};

/// A 3D visible object: placement relative to its parent, world matrix,
/// collision box and world bounds.
class KAV_EXPORT visible_object : public visible_object_base, public icollisionobject {
public:
    visible_object();
    /// Children go to the top and the object leaves its parent, each keeping its world placement.
    ~visible_object() override;

    void release() override;
    /// icollisionobject, then the base's answers.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    virtual icollisionobject* get_collision_interface();
    virtual ivisibleobject* get_visible_interface();
    virtual void transform_changed();
    virtual void update_world_matrix();
    virtual void add_child(visible_object* child);
    virtual void remove_child(visible_object* child);

    /// Gravity and touch lists; nothing without a scene.
    void advance(float elapsed) override;

    void set_collision_margin(float margin) override;
    void set_gravity(bool on) override;
    void set_bounds_ignored(_box3d box) override;
    void set_collision_kind(int kind, CalVector vector) override;
    void set_bounce_factor(float factor) override;
    void set_slide_factor(float factor) override;
    void set_collision_parent(icollisionobject* parent) override;
    void set_local_bounds(const _box3d& box) override;
    bool collide_box(const _box3d& box, CalVector* position, const CalVector& direction, float* distance) override;
    bool collide_move(CalVector direction, float distance) override;
    bool step(int code, float amount) override;
    oriented_box get_oriented_box() override;
    _box3d get_box() override;
    _box3d get_model_box() override;
    float get_bounce_factor() override;
    float get_slide_factor() override;
    void set_model_box(const _box3d& box) override;
    void set_position(CalVector position) override;
    void set_rotation(CalQuaternion rotation) override;
    void set_outer_scale(CalVector scale) override;
    void set_scale(CalVector scale) override;
    CalVector get_outer_scale() override;
    CalVector get_scale() override;
    CalVector get_position() override;
    CalQuaternion get_rotation() override;
    CalVector get_world_position() override;
    CalQuaternion get_world_rotation() override;
    _matrix3d* get_world_matrix() override;
    _matrix3d get_inverse_world_matrix() override;
    _box3d* get_model_box_pointer() override;
    /// A copy of m_world_bounds; final, as the draw-order comparison reads that member directly.
    _box3d get_bounds() final;
    /// Objects without collision faces meet nothing.
    int collide_walk(const _box3d& moving, const CalVector& direction, float* parameter, CalVector& normal,
                     CalVector& point) override;
    int intersect(const _box3d& moving, const CalVector& direction, float* parameter, CalVector& normal,
                  CalVector& point) override;
    void local_to_world(CalVector* point) override;
    void world_to_local(CalVector* point) override;
    void local_to_world_direction(CalVector* direction) override;
    void world_to_local_direction(CalVector* direction) override;
    bool touch_lists_changed() override;
    bool in_camera_view(int unused) override;
    int get_collision_shape() override;
    const std::vector<visible_object*>* get_entered_objects() override;
    const std::vector<visible_object*>* get_left_objects() override;
    const std::vector<visible_object*>* get_touching_objects() override;

    /// Moves the object under new_parent (null: to the top) keeping its world
    /// position and rotation; answers the previous parent.
    visible_object* reparent(visible_object* new_parent);
    void rebuild_collision_box();
    void rebuild_world_bounds();
    /// Takes a placement from matrix: its translation row and its rotation.
    void set_link_matrix(const _matrix3d& matrix);
    /// The linked object's model box through the link matrix becomes this object's model box.
    void fit_model_box_to_link();

    visible_object* parent() const { return m_parent; }
    const std::vector<visible_object*>& children() const { return m_children; }
    const link_record& link() const { return m_link; }
    /// Links to object (null: none); a link ends when its object is destroyed.
    void set_link_object(visible_object* object);

    int m_collision_kind = 1;
    CalVector m_collision_kind_vector;
    float m_bounce_factor = 0.0f;
    float m_slide_factor = 1.0f;
    float m_collision_margin = 3.0f;
    _box3d m_collision_box;
    _box3d m_placed_collision_box;
    oriented_box m_oriented_box;
    _box3d m_world_bounds;
    int m_collision_shape = 0;
    uint8_t m_user_moved = 0;
    int m_touch_lists_changed = 0;
    std::vector<visible_object*> m_entered_objects;
    std::vector<visible_object*> m_left_objects;
    std::vector<visible_object*> m_touching_objects;

protected:
    visible_object* m_parent = nullptr;
    std::vector<visible_object*> m_children;
    link_record m_link;
    /// The objects whose link names this one.
    std::vector<visible_object*> m_linked_from;
    _TRANSFORM3D m_local_transform;
    _TRANSFORM3D m_second_transform;
    _matrix3d m_world_matrix;
    int m_world_matrix_dirty = 1;
    _box3d m_model_box;
};

/// The visible object behind a collision interface, or null.
KAV_EXPORT visible_object* visible_object_of(icollisionobject* itf);

} // namespace yarro3d
