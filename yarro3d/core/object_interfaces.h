#pragma once

// Interfaces of the objects a scene holds and drives: controllers, 3D objects,
// groups and shadows. Each holds the operations the engine's
// code calls so far; the classes behind them join with their own parts.

#include "yarro3d/core/box3d.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/interfaces.h"

#include "platform/d3d8/d3d8.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>
#include <cstdint>
#include <vector>

struct _triangle3d;

namespace yarro3d {

class ilight;
class ivisibleobject;
class model;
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
    /// 4 stencil volume, 8 projective.
    virtual int get_kind() = 0;
    /// The light that throws the shadow, or null.
    virtual ilight* get_light() = 0;
    /// The receiver plane in world space.
    virtual _plane_t get_plane() = 0;
    /// The position used without a light.
    virtual CalVector get_light_position() = 0;

protected:
    ~ishadow() = default;
};

/// A 3D object on a Cal3D model. Meshes m and submeshes s are numbered from
/// 0; operations on an object that has not loaded answer 0, -1, false or
/// nothing. Motions are addressed by their index in the motion library.
class KAV_EXPORT iobject3d : public ibase {
public:
    virtual int get_mesh_count() = 0;
    virtual int get_submesh_count(int m) = 0;
    virtual int get_face_count() = 0;
    virtual int get_vertex_count() = 0;
    /// The face count the submesh's index record keeps.
    virtual int get_submesh_material_word(int m, int s) = 0;
    virtual int get_submesh_vertex_count(int m, int s) = 0;
    /// Locks the shared vertex record for reading: the submesh's vertex count,
    /// with the vertex size, the number of vertices before the submesh and the
    /// locked data (-1 when the lock failed). Unlock with get_submesh_vertex_buffer.
    virtual int get_submesh_vertices(int m, int s, int* size, int* first, void** data) = 0;
    /// Locks the submesh's indices: 3 x its face count, with 0 and its start index.
    virtual int get_submesh_faces(int m, int s, int* zero, int* start, void** data) = 0;
    /// Unlocks what get_submesh_vertices locked.
    virtual HRESULT get_submesh_vertex_buffer(int m, int s, int unused) = 0;
    /// Unlocks what get_submesh_faces locked.
    virtual HRESULT get_submesh_index_record(int m, int s, int unused) = 0;
    virtual int stub_zero(int, int, int) = 0;
    virtual void stub(int, int, int) = 0;
    virtual int get_submesh_buffer_id(int m, int s) = 0;
    virtual int get_submesh_record_id(int m, int s) = 0;

    virtual bool set_action_by_name(const char* name, float delay) = 0;
    virtual bool set_action(int motion, float delay) = 0;
    virtual bool clear_cycle_by_name(const char* name, int unused) = 0;
    virtual bool clear_cycle(int motion, int unused) = 0;
    virtual bool blend_cycle_by_name(const char* name, uint32_t duration, int unused, int flag) = 0;
    /// The motion lasts duration milliseconds and is blended in fully.
    virtual bool blend_cycle(int motion, uint32_t duration, int unused, int flag) = 0;
    virtual bool execute_action(int motion, float delay_in, float delay_out) = 0;
    virtual bool execute_action_by_name(const char* name, float delay_in, float delay_out) = 0;
    virtual bool clear_action(int motion, float delay) = 0;
    virtual bool clear_action_by_name(const char* name, float delay) = 0;
    virtual void stub_motion(int, int) = 0;
    virtual bool clear_action_on_last_frame(int motion, float delay) = 0;
    /// The next finished action: its type and its motion index (types 0 and
    /// 3) or id (other types); false when none finished.
    virtual bool get_done_action(int* type, int* motion) = 0;

    /// Takes the light into the object's list; true when the object is a
    /// zone that holds the light.
    virtual bool light_affects(int light_id) = 0;
    virtual void attach_lights(const std::vector<int>& light_ids) = 0;
    /// The scene lets a light go.
    virtual void drop_light(int light_id) = 0;
    /// Lighting on (true) or off when drawn.
    virtual void set_lighting(bool on) = 0;

    /// The object takes the shadow, and its kind as shadow mode.
    virtual void add_shadow(ishadow* shadow) = 0;
    virtual bool create_shadow(int kind, CalVector vector, float a, float b, float c) = 0;
    virtual void release_shadows() = 0;
    virtual void update_shadows() = 0;
    virtual const std::vector<ishadow*>& get_shadow_list() = 0;

    /// The submesh's material id; -1 without such a submesh.
    virtual int get_submesh_texture(int m, int s) = 0;
    /// Material colours as ARGB words; 0 without the submesh, 0xFFFFFFFF without a material.
    virtual uint32_t get_submesh_diffuse(int m, int s) = 0;
    virtual uint32_t get_submesh_ambient(int m, int s) = 0;
    virtual uint32_t get_submesh_specular(int m, int s) = 0;
    virtual uint32_t get_submesh_emissive(int m, int s) = 0;
    virtual int get_submesh_stage_count(int m, int s) = 0;
    virtual void set_submesh_diffuse(int m, int s, uint32_t colour) = 0;
    virtual void set_submesh_ambient(int m, int s, uint32_t colour) = 0;
    virtual void set_submesh_specular(int m, int s, uint32_t colour) = 0;
    virtual void set_submesh_emissive(int m, int s, uint32_t colour) = 0;
    /// Stage 0 of the submesh shows the texture, its coordinates remapped when
    /// the two textures use different parts of their images; the old
    /// texture's release result.
    virtual int set_submesh_texture(int m, int s, int texture) = 0;
    virtual int get_submesh_texture_id(int m, int s) = 0;

    /// The texture coordinates where the ray meets the object; -1 when it misses.
    virtual int get_intersections(CalVector origin, CalVector direction, int unused, float* u, float* v) = 0;
    /// Every face the ray meets from either side, nearest first, appended to
    /// faces (valid until the next call); 1 on a hit, else -1.
    virtual int intersect_segment(CalVector origin, CalVector direction, std::vector<_triangle3d*>* faces) = 0;
    /// Tests the ray; hits are reported to the object's scene. 1 on a hit, else -1.
    virtual int pick(CalVector origin, CalVector direction, CalVector* hit, _triangle3d* face, int mode) = 0;

    virtual void set_flags_word(const int* word) = 0;
    virtual int get_name_cstr() = 0;
    /// Value a of the definition file; bit 4 lets a following camera see through the object.
    virtual int get_value_a() = 0;
    virtual int get_value_b() = 0;
    virtual void set_value_a(int value) = 0;
    virtual void set_value_b(int value) = 0;
    virtual void set_fade(float fade) = 0;
    /// The wireframe colour; 0xD48383 draws the wireframe in the model's own materials.
    virtual void set_value_c(uint32_t colour) = 0;
    virtual bool get_bone_position(const char* name, CalVector* out) = 0;
    virtual bool get_bone_rotation(const char* name, CalQuaternion* out) = 0;
    /// Makes the object a child of target (null: of nobody), on the named
    /// bone of target's skeleton when it has one, without moving it.
    virtual bool link_to(iobject3d* target, const char* bone) = 0;
    /// The flag word of submesh i (0 to 4).
    virtual uint32_t get_index_word(int unused, int i) = 0;
    virtual const char* get_empty_text(int, int, int) = 0;
    /// 1 when this object is drawn before other, -1 otherwise.
    virtual int compare_draw_order(iobject3d* other) = 0;
    virtual model* get_cal_model() = 0;
    /// The skinned model's box, maximum corner first.
    virtual bool get_bounding_box(CalVector* max, CalVector* min) = 0;

protected:
    ~iobject3d() = default;
};

/// Reached by asking a plug-in attached under iid_ipick_sink for that
/// identifier: it may answer picks of the object before its faces are tested.
class KAV_EXPORT ipick_sink : public ibase {
public:
    /// 1 for a hit (hit and face filled), else -1; *stop makes the answer final.
    virtual int on_pick(const CalVector& origin, const CalVector& direction, CalVector* hit, _triangle3d* face,
                        int mode, bool* stop)
        = 0;

protected:
    ~ipick_sink() = default;
};

/// A 3D object read from an X file, with its frames.
class KAV_EXPORT iobject3dx : public ibase {
public:
    virtual int get_frame_count() = 0;
    /// Null outside 0 to get_frame_count() - 1.
    virtual iobject3dx* get_frame(int index) = 0;
    /// The vertex list (48-byte collision vertices); answers its length.
    virtual int get_vertex_data(int* stride, int* zero, void** data) = 0;
    /// Locks the first submesh's index record; answers 3 x its face count, 0 when it cannot.
    virtual int get_index_data(int* zero, int* start, void** data) = 0;
    virtual void stub_x() = 0;
    virtual int release_index_data() = 0;

protected:
    ~iobject3dx() = default;
};

/// A group of 3D objects.
class KAV_EXPORT igroup3d : public ibase {
public:
    /// The member count. A list with room for the members (its size) gets
    /// their ibase interfaces in joining order; a shorter one, not empty,
    /// answers 0 and stays as it was; null or empty is left alone.
    virtual int get_members(std::vector<ibase*>* list) = 0;

protected:
    ~igroup3d() = default;
};

} // namespace yarro3d
