/*
 * Holds one Cal3D instance of a core model, moves it through the world and writes its skinned
 * meshes to Direct3D 8 buffers. create has to succeed first: it makes the instance, its mixer and
 * the renderer wrapper, and without an instance most calls fail or return nothing. Meshes are
 * attached next and buffers after them, because buffers are sized for the meshes present at that
 * moment. Each update then advances the animation, places the model and, if asked, fills the
 * buffers. Placement reads the root motion left by the mixer or a bone of a parent model, and
 * stays pending until yarro3d_pos_changed collects it.
 */
#include "yarro3d/cal3d/model.h"

#include "yarro3d/cal3d/core_model.h"
#include "yarro3d/cal3d/face.h"
#include "yarro3d/cal3d/material.h"
#include "yarro3d/cal3d/vector_ops.h"

#include <cal3d/bone.h>
#include <cal3d/corebone.h>
#include <cal3d/corematerial.h>
#include <cal3d/coremesh.h>
#include <cal3d/coremodel.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/mesh.h>
#include <cal3d/mixer.h>
#include <cal3d/model.h>
#include <cal3d/physique.h>
#include <cal3d/renderer.h>
#include <cal3d/skeleton.h>
#include <cal3d/submesh.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace yarro3d {

namespace {

// Indices 0 to 65535 address exactly this many vertices, so a model that reaches the limit without
// passing it still fits.
constexpr int max_vertices = 65536;
// face_bones returns a reference, so the empty answer has to be an object that outlives the call.
const std::vector<std::string> g_no_bones;

// Multiplies v as a row vector, so the fourth row of m holds the translation, which is added for
// points only. With an identity matrix whose _41 is 5, (1, 0, 0) becomes (6, 0, 0) as a point and
// stays (1, 0, 0) as a direction.
CalVector row_transform(const CalVector& v, const _matrix3d& m, bool point)
{
    const float w = point ? 1.0f : 0.0f;
    return CalVector(v.x * m._11 + v.y * m._21 + v.z * m._31 + w * m._41,
        v.x * m._12 + v.y * m._22 + v.z * m._32 + w * m._42, v.x * m._13 + v.y * m._23 + v.z * m._33 + w * m._43);
}

} // namespace

model_renderer::model_renderer(model& owner)
    : m_owner(owner)
{
}

bool model_renderer::beginRendering()
{
    return m_owner.cal() && m_owner.cal()->getRenderer()->beginRendering();
}

void model_renderer::endRendering()
{
    if (m_owner.cal())
        m_owner.cal()->getRenderer()->endRendering();
}

int model_renderer::getMeshCount()
{
    return m_owner.cal() ? static_cast<int>(m_owner.cal()->getVectorMesh().size()) : 0;
}

// An invalid mesh index or a missing instance gives 0. selectMeshSubmesh and recalculateUVW rely
// on that: no submesh index is below 0 submeshes, so their single range check covers the mesh and
// the instance too.
int model_renderer::getSubmeshCount(int mesh)
{
    if (mesh < 0 || mesh >= getMeshCount())
        return 0;
    return m_owner.cal()->getVectorMesh()[static_cast<size_t>(mesh)]->getSubmeshCount();
}

bool model_renderer::selectMeshSubmesh(int mesh, int submesh)
{
    if (submesh < 0 || submesh >= getSubmeshCount(mesh))
        return false;
    if (!m_owner.cal()->getRenderer()->selectMeshSubmesh(mesh, submesh))
        return false;
    // Recorded only once Cal3D has accepted the selection; a refused call leaves the earlier one
    // in place. A negative m_mesh means that nothing is selected, which the count methods test
    // before they ask Cal3D.
    m_mesh = mesh;
    m_submesh = submesh;
    return true;
}

int model_renderer::getFaceCount()
{
    return m_mesh >= 0 ? m_owner.cal()->getRenderer()->getFaceCount() : 0;
}

int model_renderer::getVertexCount()
{
    return m_mesh >= 0 ? m_owner.cal()->getRenderer()->getVertexCount() : 0;
}

int model_renderer::getMapCount()
{
    return m_mesh >= 0 ? m_owner.cal()->getRenderer()->getMapCount() : 0;
}

int model_renderer::getMapType(int map)
{
    return map == 0 ? 1 : 3;
}

void* model_renderer::getMapUserData(int map)
{
    if (map < 0 || map >= getMapCount())
        return nullptr;
    return m_owner.cal()->getRenderer()->getMapUserData(map);
}

// Gives a zeroed material when nothing valid is selected or the submesh's material id lies outside
// the core model's materials.
D3DMATERIAL8 model_renderer::getMaterial()
{
    D3DMATERIAL8 none {};
    if (m_mesh < 0 || m_mesh >= getMeshCount() || m_submesh >= getSubmeshCount(m_mesh))
        return none;
    CalSubmesh* submesh = m_owner.cal()->getVectorMesh()[static_cast<size_t>(m_mesh)]->getSubmesh(m_submesh);
    const int id = submesh->getCoreMaterialId();
    CalCoreModel* core = m_owner.core();
    if (id < 0 || id >= core->getCoreMaterialCount())
        return none;
    return yarro3d::getMaterial(*core->getCoreMaterial(id));
}

// U and V each hold a pivot (x), a factor (y) and an offset (z). With U = (0.5, 2, 0.1), a u of
// 0.75 becomes 0.25 * 2 + 0.1 = 0.6. The coordinates changed are those of the core submesh, so
// other instances of the same core model see them too, and repeated calls build on each other; (0,
// 1, 0) changes nothing.
bool model_renderer::recalculateUVW(int mesh, int submesh, const CalVector& U, const CalVector& V, int set)
{
    if (submesh < 0 || submesh >= getSubmeshCount(mesh))
        return false;
    CalCoreSubmesh* core
        = m_owner.cal()->getVectorMesh()[static_cast<size_t>(mesh)]->getSubmesh(submesh)->getCoreSubmesh();
    auto& sets = core->getVectorVectorTextureCoordinate();
    if (set < 0 || set >= static_cast<int>(sets.size()))
        return false;
    for (CalCoreSubmesh::TextureCoordinate& uv : sets[static_cast<size_t>(set)]) {
        uv.u = (uv.u - U.x) * U.y + U.z;
        uv.v = (uv.v - V.x) * V.y + V.z;
    }
    return true;
}

// The indices count from the first vertex of the selected submesh, unlike those fill_indices
// writes for the whole model. Narrowing them to 16 bits loses nothing, since attachMesh keeps the
// model within max_vertices.
std::vector<std::array<uint16_t, 3>> model_renderer::getVectorFace()
{
    std::vector<std::array<uint16_t, 3>> faces;
    const int count = getFaceCount();
    if (count <= 0)
        return faces;
    std::vector<CalIndex> indices(static_cast<size_t>(count) * 3);
    m_owner.cal()->getRenderer()->getFaces(indices.data());
    faces.resize(static_cast<size_t>(count));
    for (size_t f = 0; f < faces.size(); ++f)
        for (size_t k = 0; k < 3; ++k)
            faces[f][k] = static_cast<uint16_t>(indices[f * 3 + k]);
    return faces;
}

model::model() = default;

model::~model()
{
    destroy();
}

CalSkeleton* model::skeleton()
{
    return m_cal ? m_cal->getSkeleton() : nullptr;
}

CalCoreModel* model::core()
{
    return m_core ? &m_core->cal() : nullptr;
}

const std::vector<std::string>& model::face_bones() const
{
    return m_core ? m_core->face_bones() : g_no_bones;
}

// The previous instance is destroyed before the new core model is checked, so a failed call leaves
// the model empty rather than as it was.
bool model::create(core_model* core)
{
    destroy();
    if (!core || !core->check_references())
        return false;
    m_core = core;
    m_cal = std::make_unique<CalModel>(&core->cal());
    auto owned = std::make_unique<mixer>(*this);
    // The instance takes ownership through release below, so this plain pointer is valid just as
    // long as m_cal.
    m_mixer = owned.get();
    // The model deletes the mixer it holds at its end, but Cal3D 0.11 drops
    // the one it made itself without deleting it when another is set.
    CalMixer* built_in = m_cal->getMixer();
    m_cal->setAbstractMixer(owned.release());
    delete built_in;
    m_renderer = std::make_unique<model_renderer>(*this);
    m_known_animations = core->cal().getCoreAnimationCount();
    const std::vector<int>& roots = core->cal().getCoreSkeleton()->getVectorRootCoreBoneId();
    m_root_bone = roots.empty() ? -1 : roots.front();
    m_no_skel = true;
    return true;
}

// Resetting m_cal deletes the mixer with it, which is why m_mixer is merely cleared here.
void model::destroy()
{
    release_buffers();
    m_renderer.reset();
    m_cal.reset();
    m_mixer = nullptr;
    m_core = nullptr;
    m_known_animations = 0;
    m_root_bone = -1;
    m_hit_boxes = false;
    m_bounds_known = false;
    m_parent = nullptr;
    m_parent_bone = nullptr;
    m_units = nullptr;
}

// Gives back the references taken by setExtertBuffers and attachVB. The pointers are cleared
// afterwards, so a second call does nothing.
void model::release_buffers()
{
    if (m_vertices)
        m_vertices->Release();
    if (m_indices)
        m_indices->Release();
    if (m_device)
        m_device->Release();
    m_vertices = nullptr;
    m_indices = nullptr;
    m_device = nullptr;
}

// Vertices are counted before anything is attached, so a refused mesh leaves the model unchanged:
// with 65000 present, 536 more fit and 537 do not. Existing buffers are not enlarged; they have to
// be set up again after a mesh is added and before the next fill.
bool model::attachMesh(int core_mesh)
{
    if (!m_cal || core_mesh < 0 || core_mesh >= core()->getCoreMeshCount())
        return false;
    int added = 0;
    CalCoreMesh* mesh = core()->getCoreMesh(core_mesh);
    for (int s = 0; s < mesh->getCoreSubmeshCount(); ++s)
        added += mesh->getCoreSubmesh(s)->getVertexCount();
    // Every vertex must be reachable through a 16-bit index.
    if (getVertCount() + added > max_vertices)
        return false;
    if (!m_cal->attachMesh(core_mesh))
        return false;
    m_indices_written = false;
    m_bounds_known = false;
    return true;
}

void model::setMaterialSet(int set)
{
    if (m_cal)
        m_cal->setMaterialSet(set);
}

void model::setScale(float scale)
{
    if (!m_cal || scale <= 0 || scale == m_scale)
        return;
    // scale is absolute while the core model is scaled relative to its present size: going from 2
    // to 3 multiplies by 1.5. The core itself changes, and with it everything that uses it, so the
    // bone boxes computed from it are redone below.
    core()->scale(scale / m_scale);
    m_scale = scale;
    m_bounds_known = false;
    if (m_hit_boxes)
        core()->getCoreSkeleton()->calculateBoundingBoxes(core());
}

// The boxes are computed on the core skeleton. The flag then makes get_bbox_by_bones include them
// and setScale recompute them.
bool model::createHitBoxes()
{
    if (!m_cal)
        return false;
    core()->getCoreSkeleton()->calculateBoundingBoxes(core());
    m_hit_boxes = true;
    return true;
}

int model::getFaceCount()
{
    if (!m_cal)
        return 0;
    int count = 0;
    for (CalMesh* mesh : m_cal->getVectorMesh())
        for (int s = 0; s < mesh->getSubmeshCount(); ++s)
            count += mesh->getSubmesh(s)->getFaceCount();
    return count;
}

int model::getVertCount()
{
    if (!m_cal)
        return 0;
    int count = 0;
    for (CalMesh* mesh : m_cal->getVectorMesh())
        for (int s = 0; s < mesh->getSubmeshCount(); ++s)
            count += mesh->getSubmesh(s)->getVertexCount();
    return count;
}

// Takes buffers only if they hold all meshes attached so far: 500 faces, for instance, need 500 *
// 3 * 2 = 3000 index bytes. On failure the buffers already held stay in use.
bool model::setExtertBuffers(IDirect3DVertexBuffer8* vertices, IDirect3DIndexBuffer8* indices)
{
    if (!vertices || !indices)
        return false;
    D3DVERTEXBUFFER_DESC vertex_description {};
    D3DINDEXBUFFER_DESC index_description {};
    if (FAILED(vertices->GetDesc(&vertex_description)) || FAILED(indices->GetDesc(&index_description))
        || index_description.Format != D3DFMT_INDEX16)
        return false;
    if (vertex_description.Size < static_cast<UINT>(getVertCount()) * vertex_size
        || index_description.Size < static_cast<UINT>(getFaceCount()) * 3 * sizeof(uint16_t))
        return false;
    // The new references are taken before the old ones are dropped; otherwise passing the buffer
    // already held could free it in between.
    vertices->AddRef();
    indices->AddRef();
    if (m_vertices)
        m_vertices->Release();
    if (m_indices)
        m_indices->Release();
    m_vertices = vertices;
    m_indices = indices;
    m_indices_written = false;
    return true;
}

bool model::attachVB(IDirect3DDevice8* device)
{
    if (!device || !m_cal)
        return false;
    device->AddRef();
    if (m_device)
        m_device->Release();
    m_device = device;
    // With external buffers only the device is kept; the caller supplies the buffers through
    // setExtertBuffers.
    if (external_buffers)
        return true;
    // A model without meshes still asks for room for one vertex and one face, as Direct3D refuses
    // a buffer of length 0.
    const UINT vertex_bytes = static_cast<UINT>(std::max(getVertCount(), 1)) * vertex_size;
    const UINT index_bytes = static_cast<UINT>(std::max(getFaceCount(), 1)) * 3 * sizeof(uint16_t);
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DIndexBuffer8* indices = nullptr;
    if (FAILED(device->CreateVertexBuffer(vertex_bytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, vertex_format,
            D3DPOOL_DEFAULT, &vertices))
        || FAILED(device->CreateIndexBuffer(index_bytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
            &indices))) {
        // When the index buffer is what failed, the vertex buffer already exists and has to be
        // released.
        if (vertices)
            vertices->Release();
        return false;
    }
    const bool set = setExtertBuffers(vertices, indices);
    // setExtertBuffers took its own references, so those from creation are dropped. If it refused
    // the buffers, this frees them.
    vertices->Release();
    indices->Release();
    return set;
}

// Placement must follow the Cal3D update, which runs the mixer and so produces the root motion and
// the bone positions. An attached model reads its parent's bones as they stand now, so the parent
// should be updated first.
void model::update(float seconds, bool fill)
{
    if (!m_cal)
        return;
    m_cal->update(seconds);
    m_bounds_known = false;
    place();
    if (fill)
        fill_buffers();
}

void model::fill_buffers()
{
    if (!m_vertices || !m_indices)
        return;
    fill_vertices();
    // Indices change only with the meshes or the buffer, so they are written once. After a failed
    // lock the flag stays false and the next fill tries again.
    if (!m_indices_written)
        m_indices_written = fill_indices();
}

bool model::fill_vertices()
{
    const int sets = vertex_format == 0x212 ? 2 : 1;
    // Position and normal take six floats, 24 bytes, and each texture set two more floats: 32
    // bytes with one set, 40 with two.
    const UINT stride = 24 + 8 * static_cast<UINT>(sets);
    // The layout written is that of the two formats: a different size would
    // misplace every vertex after the first.
    if (vertex_size != stride)
        return false;
    BYTE* data = nullptr;
    if (FAILED(m_vertices->Lock(0, 0, &data, D3DLOCK_DISCARD)) || !data)
        return false;
    CalRenderer* renderer = m_cal->getRenderer();
    renderer->beginRendering();
    size_t offset = 0;
    const std::vector<CalMesh*>& meshes = m_cal->getVectorMesh();
    for (size_t m = 0; m < meshes.size(); ++m) {
        for (int s = 0; s < meshes[m]->getSubmeshCount(); ++s) {
            if (!renderer->selectMeshSubmesh(static_cast<int>(m), s))
                continue;
            CalSubmesh* submesh = meshes[m]->getSubmesh(s);
            float* out = reinterpret_cast<float*>(data + offset);
            const int available
                = static_cast<int>(submesh->getCoreSubmesh()->getVectorVectorTextureCoordinate().size());
            const int count = submesh->getVertexCount();
            if (available == sets) {
                renderer->getVerticesNormalsAndTexCoords(out, sets);
            } else {
                // Fewer sets than the format carries: the missing ones are zero.
                renderer->getVerticesAndNormals(out, static_cast<int>(stride));
                // All sets are zeroed first, then those the submesh has are written over the
                // zeros. Sets beyond what the format holds are left out.
                for (int v = 0; v < count; ++v)
                    std::memset(data + offset + static_cast<size_t>(v) * stride + 24, 0, 8 * static_cast<size_t>(sets));
                // Skips the six floats of position and normal: set 0 starts at float 6, set 1 at
                // float 8.
                for (int set = 0; set < std::min(available, sets); ++set)
                    renderer->getTextureCoordinates(set, out + 6 + 2 * set, static_cast<int>(stride));
            }
            offset += static_cast<size_t>(count) * stride;
        }
    }
    renderer->endRendering();
    m_vertices->Unlock();
    return true;
}

bool model::fill_indices()
{
    BYTE* data = nullptr;
    if (FAILED(m_indices->Lock(0, 0, &data, 0)) || !data)
        return false;
    auto* out = reinterpret_cast<uint16_t*>(data);
    int first = 0;
    for (CalMesh* mesh : m_cal->getVectorMesh()) {
        for (int s = 0; s < mesh->getSubmeshCount(); ++s) {
            CalSubmesh* submesh = mesh->getSubmesh(s);
            m_face_scratch.resize(static_cast<size_t>(submesh->getFaceCount()) * 3);
            const int faces = submesh->getFaces(m_face_scratch.data());
            for (size_t i = 0; i < static_cast<size_t>(faces) * 3; ++i)
                *out++ = static_cast<uint16_t>(m_face_scratch[i] + first);
            // Submesh indices start at 0, so each is shifted by the vertices of the submeshes
            // before it: after one with 100 vertices, index 3 becomes 103. This relies on
            // fill_vertices walking meshes and submeshes in the same order.
            first += submesh->getVertexCount();
        }
    }
    m_indices->Unlock();
    return true;
}

bool model::getBoundingBox(CalVector* max, CalVector* min)
{
    if (!m_cal || !max || !min)
        return false;
    // The box covers the skinned vertices of the current pose and is costly to compute, so it is
    // kept until update, attachMesh or setScale clears the flag. Whatever else moves vertices has
    // to clear it as well.
    if (!m_bounds_known) {
        m_has_bounds = false;
        // Starting with the limits swapped lets the first vertex set both corners; m_has_bounds
        // keeps these values from being returned when there are no vertices.
        m_min = CalVector(FLT_MAX, FLT_MAX, FLT_MAX);
        m_max = CalVector(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        CalPhysique* physique = m_cal->getPhysique();
        for (CalMesh* mesh : m_cal->getVectorMesh()) {
            for (int s = 0; s < mesh->getSubmeshCount(); ++s) {
                CalSubmesh* submesh = mesh->getSubmesh(s);
                m_bounds_scratch.resize(static_cast<size_t>(submesh->getVertexCount()) * 3);
                const int count = physique->calculateVertices(submesh, m_bounds_scratch.data());
                for (int v = 0; v < count; ++v) {
                    const CalVector p(m_bounds_scratch[static_cast<size_t>(v) * 3],
                        m_bounds_scratch[static_cast<size_t>(v) * 3 + 1], m_bounds_scratch[static_cast<size_t>(v) * 3 + 2]);
                    minimize(m_min, p);
                    maximize(m_max, p);
                    m_has_bounds = true;
                }
            }
        }
        m_bounds_known = true;
    }
    if (!m_has_bounds)
        return false;
    *max = m_max;
    *min = m_min;
    return true;
}

// Null or empty names select every bone; names that match none make the call fail and leave the
// outputs untouched. Without hit boxes the result spans only the bones' positions, not the mesh
// around them.
bool model::get_bbox_by_bones(CalVector* max, CalVector* min, const std::vector<CComString>* names)
{
    CalSkeleton* bones = skeleton();
    if (!bones || !max || !min)
        return false;
    CalVector low(FLT_MAX, FLT_MAX, FLT_MAX);
    CalVector high(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    bool any = false;
    // The bones' boxes have to be brought to the current pose before their corners are read.
    if (m_hit_boxes)
        bones->calculateBoundingBoxes();
    for (CalBone* bone : bones->getVectorBone()) {
        if (names && !names->empty()) {
            const std::string& name = bone->getCoreBone()->getName();
            if (std::none_of(names->begin(), names->end(),
                    [&](const CComString& n) { return name == static_cast<const char*>(n); }))
                continue;
        }
        any = true;
        minimize(low, bone->getTranslationAbsolute());
        maximize(high, bone->getTranslationAbsolute());
        if (!m_hit_boxes || !bone->getCoreBone()->isBoundingBoxPrecomputed())
            continue;
        CalVector corners[8];
        bone->getBoundingBox().computePoints(corners);
        for (const CalVector& corner : corners) {
            minimize(low, corner);
            maximize(high, corner);
        }
    }
    if (!any)
        return false;
    *max = high;
    *min = low;
    return true;
}

void model::set_world_placement(const CalVector& translation, const CalQuaternion& rotation)
{
    m_world_translation = translation;
    m_world_rotation = rotation;
}

// Hands out a pending move once. If relative, the vector is the sum of the steps since the last
// call and the rotation is the identity; otherwise both are the full world placement. Null outputs
// are skipped, but the move still counts as taken.
bool model::yarro3d_pos_changed(CalVector* vector, CalQuaternion* rotation, bool* relative)
{
    if (!m_moved)
        return false;
    if (vector)
        *vector = m_moved_vector;
    if (rotation)
        *rotation = m_moved_rotation;
    if (relative)
        *relative = m_moved_relative;
    m_moved = false;
    return true;
}

// A null parent detaches. The bone must belong to the parent's current skeleton, and since its
// pointer is kept, the attachment must be ended before the parent is destroyed or created again. A
// refused call keeps the earlier attachment.
bool model::attachToModel(model* parent, CalBone* bone, const CalVector& translation, const CalQuaternion& rotation)
{
    if (!parent) {
        m_parent = nullptr;
        m_parent_bone = nullptr;
        return true;
    }
    CalSkeleton* bones = parent->skeleton();
    if (parent == this || !bones || !bone)
        return false;
    const std::vector<CalBone*>& list = bones->getVectorBone();
    if (std::find(list.begin(), list.end(), bone) == list.end())
        return false;
    m_parent = parent;
    m_parent_bone = bone;
    m_attach_translation = translation;
    m_attach_rotation = rotation;
    return true;
}

void model::place()
{
    if (m_parent) {
        CalVector position = m_parent->m_world_translation;
        CalQuaternion turn = m_parent->m_world_rotation;
        // The callback may replace the parent's stored placement with one its owner keeps.
        if (m_parent->position)
            m_parent->position(&position, &turn, m_parent->position_user);
        // Rotations combine from the inside out: attachment, then bone, then parent. The offset
        // takes the same path: without any rotation, an offset of (0, 0, 1) on a bone at (0, 0,
        // 10) of a parent at (5, 0, 0) ends at (5, 0, 11).
        CalQuaternion world = m_attach_rotation;
        world *= m_parent_bone->getRotationAbsolute();
        world *= turn;
        CalVector where = m_attach_translation;
        where *= m_parent_bone->getRotationAbsolute();
        where += m_parent_bone->getTranslationAbsolute();
        where *= turn;
        where += position;
        set_world_placement(where, world);
        m_moved = true;
        m_moved_relative = false;
        m_moved_vector = where;
        m_moved_rotation = world;
        return;
    }
    const CalVector& root = m_mixer->root_motion();
    if (root.x == 0 && root.y == 0)
        return;
    CalVector step = root;
    CalVector unused;
    CalQuaternion turn = m_world_rotation;
    if (position) {
        // Only the rotation is used, to turn the step from model space into the world.
        position(&unused, &turn, position_user);
        step *= turn;
    } else if (world_matrix) {
        // Restoring the length keeps a scale in the matrix from stretching the step: at scale 2,
        // (3, 4, 0) becomes (6, 8, 0), is normalized to (0.6, 0.8, 0) and times 5 is (3, 4, 0)
        // again.
        step = normalized(row_transform(root, *world_matrix, false)) * root.length();
    } else {
        step *= turn;
    }
    m_world_translation += step;
    // Steps add up until they are collected, so skipped queries lose no movement. A pending
    // absolute placement is replaced instead, since a step cannot be reported together with it.
    if (m_moved && m_moved_relative) {
        m_moved_vector += step;
        return;
    }
    m_moved = true;
    m_moved_relative = true;
    m_moved_vector = step;
    m_moved_rotation = CalQuaternion();
}

void model::checkCoreAnimations()
{
    if (m_cal)
        m_known_animations = core()->getCoreAnimationCount();
}

// Repeating the same aim keeps the weight reached so far, so it can be called every frame without
// restarting the turn. A null world leaves the earlier world_matrix in use.
bool model::lookAt(const _LOOKATPARAMS& params)
{
    if (!m_cal)
        return false;
    // A new aim turns from the animated pose again.
    if (params.option != m_look.option || params.target != m_look.target || params.point.x != m_look.point.x
        || params.point.y != m_look.point.y || params.point.z != m_look.point.z)
        m_look_weight = 0;
    m_look = params;
    if (params.world)
        world_matrix = params.world;
    return true;
}

// Gives the aim in world space: the fixed point, or the target's head, or the target's own
// position when it has no such bone. A target_world matrix takes precedence over the target's
// stored placement.
bool model::target_point(CalVector& point)
{
    if (!m_look.target) {
        point = m_look.point;
        return true;
    }
    model* target = m_look.target;
    CalBone* head = target->getBone("Head");
    if (!head) {
        point = target->m_world_translation;
        if (m_look.target_world)
            point = CalVector(m_look.target_world->_41, m_look.target_world->_42, m_look.target_world->_43);
        return true;
    }
    point = head->getTranslationAbsolute();
    if (m_look.target_world) {
        point = row_transform(point, *m_look.target_world, true);
        return true;
    }
    point *= target->m_world_rotation;
    point += target->m_world_translation;
    return true;
}

void model::apply_look_at(CalSkeleton* bones, float seconds)
{
    if (m_look.option == 0)
        return;
    CalVector point;
    if (!target_point(point))
        return;
    // The point in model space.
    const _matrix3d* world = m_look.world ? m_look.world : world_matrix;
    // Bones are compared in model space, so the model's placement is undone: by the inverse
    // matrix, or by subtracting the translation and then turning back, the reverse of how it is
    // applied. A matrix without an inverse leaves the pose alone.
    if (world) {
        D3DXMATRIX matrix = static_cast<D3DMATRIX>(*world);
        D3DXMATRIX inverse;
        if (!D3DXMatrixInverse(&inverse, nullptr, &matrix))
            return;
        point = row_transform(point, _matrix3d(inverse), true);
    } else {
        point -= m_world_translation;
        CalQuaternion back = m_world_rotation;
        back.conjugate();
        point *= back;
    }
    // The weight grows by factor per second up to 1: with factor 2 and steps of 0.25 seconds it is
    // 0.5, then 1. A factor of 0 or less turns fully at once.
    m_look_weight = m_look.factor > 0 ? std::min(1.0f, m_look_weight + m_look.factor * seconds) : 1.0f;
    if (m_look_weight <= 0)
        return;

    const char* names[3] = { nullptr, nullptr, nullptr };
    // Bit 1 aims the head and bit 2 the eyes, so 3 aims both. The head comes first, so bones below
    // it are aimed from its new pose.
    if (m_look.option & 1)
        names[0] = "Head";
    if (m_look.option & 2) {
        names[1] = "LeftEye";
        names[2] = "RightEye";
    }
    for (const char* name : names) {
        if (!name)
            continue;
        CalBone* bone = getBone(name);
        if (!bone)
            continue;
        const CalVector direction = normalized(point - bone->getTranslationAbsolute());
        // A target at the bone's own position gives no direction to turn to.
        if (lengthsq(direction) == 0)
            continue;
        // The bone's own x axis is taken as the way it faces.
        const CalVector facing = rotate(CalVector(1, 0, 0), bone->getRotationAbsolute());
        CalQuaternion absolute = bone->getRotationAbsolute();
        absolute *= quaternion_from_vectors(facing, direction);
        const int parent = bone->getCoreBone()->getParentId();
        if (parent >= 0) {
            // setRotation expects a rotation relative to the parent, so the parent's absolute
            // rotation is taken off again. A root bone needs no such step.
            CalQuaternion up = bones->getBone(parent)->getRotationAbsolute();
            up.conjugate();
            absolute *= up;
        }
        CalQuaternion turned = bone->getRotation();
        turned.blend(m_look_weight, absolute);
        bone->setRotation(turned);
        // Absolute rotations are refreshed after each bone, as the next one reads its own and its
        // parent's.
        bones->calculateState();
    }
}

// Refuses units that name a bone the core skeleton lacks and keeps the previous ones then. Null
// clears them. Only the pointer is kept, so the units must outlive their use here.
bool model::setFAP(const CMpeg4FDP* units)
{
    if (!m_cal)
        return false;
    if (units) {
        CalCoreSkeleton* core_skeleton = core()->getCoreSkeleton();
        for (const auto& [bone, unit] : units->units)
            if (core_skeleton->getCoreBoneId(bone) < 0)
                return false;
    }
    m_units = units;
    return true;
}

CalBone* model::getBone(const CComString& name)
{
    CalSkeleton* bones = skeleton();
    if (!bones)
        return nullptr;
    const int id = bones->getCoreSkeleton()->getCoreBoneId(std::string(static_cast<const char*>(name)));
    return id < 0 ? nullptr : bones->getBone(id);
}

} // namespace yarro3d
