#pragma once

// A model built on a core model: its skeleton, meshes, mixer and renderer. The
// engine gives it a vertex buffer and a 16-bit index buffer; every update with
// filling on skins the meshes on the CPU into the vertex buffer (position,
// normal and one or two texture-coordinate sets, formats 0x112 and 0x212, all
// submeshes one after the other in mesh then submesh order) and writes the
// faces' indices, numbered across the whole buffer, once after meshes change.
//
// Placement: the model reports where its root motion, or the bone it is
// attached to, takes it (yarro3d_pos_changed). Root motion is relative to the
// previous update and turned into the world by the rotation the position
// callback answers (else by the world matrix, else by the model's own world
// rotation); an attached model reports its absolute world placement.
//
// Looking (lookAt): option bit 1 turns the bone "Head", bit 2 the bones
// "LeftEye" and "RightEye", option 0 ends looking. A bone's facing is its +x
// axis. factor is the share of the turn reached per second (0 or below: at
// once), so 1.0 turns fully within a second; a new aim (option, target or
// point) starts the turn again from the animated pose.

#include "platform/d3d8/d3d8.h"
#include "yarro3d/cal3d/mixer.h"
#include "yarro3d/core/comstring.h"
#include "yarro3d/core/geometry.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CalBone;
class CalCoreModel;
class CalModel;
class CalRenderer;
class CalSkeleton;

namespace yarro3d {

class core_model;
class model;
struct CMpeg4FDP;

/// What a character asks its model to look at. Fields keep their order; the
/// pointers are pointer-wide.
struct KAV_EXPORT _LOOKATPARAMS {
    int32_t reserved0 = 0;
    int32_t option = 0;
    int32_t reserved1 = 0;
    uint8_t reserved2 = 0;
    uint8_t reserved3 = 0;
    /// The model looked at; null when looking at a point.
    model* target = nullptr;
    CalVector point;
    uint8_t reserved4 = 0;
    float factor = 1.0f;
    /// The looking model's world matrix, and the target's (null: a point).
    const _matrix3d* world = nullptr;
    const _matrix3d* target_world = nullptr;
};

/// Answers the engine object's world position and rotation; 0 on success.
using position_callback = int (*)(CalVector* position, CalQuaternion* rotation, void* user);

/// The renderer of a model: mesh and submesh queries for the selected submesh.
class KAV_EXPORT model_renderer {
public:
    explicit model_renderer(model& owner);

    bool beginRendering();
    void endRendering();
    int getMeshCount();
    int getSubmeshCount(int mesh);
    bool selectMeshSubmesh(int mesh, int submesh);
    int getFaceCount();
    int getVertexCount();
    int getMapCount();
    /// Map 0 is type 1, every further map type 3.
    int getMapType(int map);
    void* getMapUserData(int map);
    /// The selected submesh's material as Direct3D's; all zero without one.
    D3DMATERIAL8 getMaterial();
    /// Remaps texture-coordinate set `set` of a submesh: each u becomes
    /// (u - U.x) * U.y + U.z, each v likewise with V. False without that set.
    bool recalculateUVW(int mesh, int submesh, const CalVector& U, const CalVector& V, int set);
    /// The selected submesh's faces as 16-bit vertex numbers of the submesh.
    std::vector<std::array<uint16_t, 3>> getVectorFace();

private:
    model& m_owner;
    int m_mesh = -1;
    int m_submesh = -1;
};

class KAV_EXPORT model {
public:
    model();
    model(const model&) = delete;
    model& operator=(const model&) = delete;
    ~model();

    // Fields the engine writes.
    uint32_t vertex_format = 0x112;
    uint32_t vertex_size = 32;
    bool external_buffers = false;
    position_callback position = nullptr;
    void* position_user = nullptr;
    const _matrix3d* world_matrix = nullptr;

    /// Builds the model on a loaded core model; false when it has no skeleton
    /// or its files point at bones or materials that are not there.
    bool create(core_model* core);
    void destroy();

    /// False when the mesh is unknown or the model would pass 65536 vertices.
    bool attachMesh(int core_mesh);
    void setMaterialSet(int set);
    /// Scales the core model so that it stands at scale times its loaded size.
    void setScale(float scale);
    /// Boxes around each bone's vertices; from then on the bone box covers them.
    bool createHitBoxes();
    int getFaceCount();
    int getVertCount();

    /// The buffers updates fill; false when they cannot hold the model.
    bool setExtertBuffers(IDirect3DVertexBuffer8* vertices, IDirect3DIndexBuffer8* indices);
    /// The device; without external buffers the model makes its own buffers on it.
    bool attachVB(IDirect3DDevice8* device);
    /// Advances the animations by seconds and poses the skeleton; with fill,
    /// writes the buffers.
    void update(float seconds, bool fill);
    /// While on (so from creation until switched off), updates leave the
    /// skeleton in its rest pose and the animations' clocks stand still.
    void NoSkel(bool on) { m_no_skel = on; }

    /// The box of the skinned vertices, maximum corner first; false without vertices.
    bool getBoundingBox(CalVector* max, CalVector* min);
    /// The box of the bones (of the named ones only, when names are given);
    /// after createHitBoxes, of the bones' boxes. False without such bones.
    bool get_bbox_by_bones(CalVector* max, CalVector* min, const std::vector<CComString>* names = nullptr);
    CalQuaternion get_worldRotation() const { return m_world_rotation; }
    CalVector get_worldTranslation() const { return m_world_translation; }
    void set_world_placement(const CalVector& translation, const CalQuaternion& rotation);
    /// Whether the model moved since the last call: relative, by (vector,
    /// rotation), or to them.
    bool yarro3d_pos_changed(CalVector* vector, CalQuaternion* rotation, bool* relative);
    /// Places the model on a bone of parent, offset by (translation, rotation)
    /// in the bone's space; a null parent unlinks. The parent must stay until
    /// it is unlinked.
    bool attachToModel(model* parent, CalBone* bone, const CalVector& translation, const CalQuaternion& rotation);

    /// Makes animations attached to the core model since creation playable.
    void checkCoreAnimations();
    bool doneAction(int* type, int* id) { return m_mixer ? m_mixer->doneAction(type, id) : false; }
    bool lookAt(const _LOOKATPARAMS& params);
    /// The face units; false when they name a bone the skeleton lacks. The
    /// caller keeps them.
    bool setFAP(const CMpeg4FDP* units);
    CalBone* getBone(const CComString& name);

    mixer* getMixer() { return m_mixer; }
    model_renderer* getRenderer() { return m_renderer.get(); }
    CalModel* cal() { return m_cal.get(); }
    CalSkeleton* skeleton();
    CalCoreModel* core();

    // What the mixer reads.
    bool no_skel() const { return m_no_skel; }
    int known_animations() const { return m_known_animations; }
    int root_bone() const { return m_root_bone; }
    const std::vector<std::string>& face_bones() const;
    const CMpeg4FDP* face_units() const { return m_units; }
    void apply_look_at(CalSkeleton* skeleton, float seconds);

private:
    void place();
    void fill_buffers();
    bool fill_vertices();
    bool fill_indices();
    void release_buffers();
    bool target_point(CalVector& point);

    core_model* m_core = nullptr;
    std::unique_ptr<CalModel> m_cal;
    mixer* m_mixer = nullptr;
    std::unique_ptr<model_renderer> m_renderer;
    bool m_no_skel = true;
    int m_known_animations = 0;
    int m_root_bone = -1;
    float m_scale = 1.0f;
    bool m_hit_boxes = false;
    const CMpeg4FDP* m_units = nullptr;

    IDirect3DDevice8* m_device = nullptr;
    IDirect3DVertexBuffer8* m_vertices = nullptr;
    IDirect3DIndexBuffer8* m_indices = nullptr;
    bool m_indices_written = false;
    std::vector<int> m_face_scratch;

    bool m_bounds_known = false;
    bool m_has_bounds = false;
    CalVector m_min;
    CalVector m_max;
    std::vector<float> m_bounds_scratch;

    CalVector m_world_translation;
    CalQuaternion m_world_rotation;
    bool m_moved = false;
    bool m_moved_relative = false;
    CalVector m_moved_vector;
    CalQuaternion m_moved_rotation;

    model* m_parent = nullptr;
    CalBone* m_parent_bone = nullptr;
    CalVector m_attach_translation;
    CalQuaternion m_attach_rotation;

    _LOOKATPARAMS m_look;
    float m_look_weight = 0;
};

} // namespace yarro3d
