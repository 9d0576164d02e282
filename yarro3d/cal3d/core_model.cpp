/*
 * Builds a Cal3D core model from skeleton, mesh, material and animation files held in memory. Each
 * load parses its buffer first and adds the result to the model only if that succeeded. The loads
 * do not compare bone or material numbers between parts, so check_references is the step that does
 * so once everything is loaded.
 */
#include "yarro3d/cal3d/core_model.h"

#include "yarro3d/cal3d/animation.h"
#include "yarro3d/cal3d/face.h"
#include "yarro3d/cal3d/material.h"
#include "yarro3d/cal3d/mesh.h"
#include "yarro3d/cal3d/skeleton.h"

#include <cal3d/corematerial.h>
#include <cal3d/coremesh.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>

namespace yarro3d {

core_model::core_model()
    : m_model(std::make_unique<CalCoreModel>("model"))
{
}

// Runs while the model still holds its animations, since their tracks are not freed with them. An
// animation also held elsewhere has a higher count and keeps its tracks for its last holder.
core_model::~core_model()
{
    for (int id = 0; id < m_model->getCoreAnimationCount(); ++id)
        free_tracks_if_last(m_model->getCoreAnimation(id));
}

// The local pointer gives up its reference on return, and the model's own keeps the skeleton
// alive. On failure the previous skeleton stays.
bool core_model::loadCoreSkeleton(const void* buffer, int size)
{
    CalCoreSkeletonPtr skeleton = load_core_skeleton(buffer, size);
    if (!skeleton)
        return false;
    m_model->setCoreSkeleton(skeleton.get());
    return true;
}

int core_model::loadCoreMesh(const void* buffer, int size)
{
    CalCoreMeshPtr mesh = load_core_mesh(buffer, size);
    return mesh ? m_model->addCoreMesh(mesh.get()) : -1;
}

int core_model::loadCoreMaterial(const void* buffer, int size)
{
    CalCoreMaterialPtr material = load_core_material(buffer, size);
    return material ? m_model->addCoreMaterial(material.get()) : -1;
}

// Returns the id in the model, or -1. Bone ids are not checked here, so an animation may be loaded
// before its skeleton.
int core_model::loadCoreAnimation(const void* buffer, int size)
{
    CalCoreAnimationPtr animation = load_core_animation(buffer, size);
    return animation ? m_model->addCoreAnimation(animation.get()) : -1;
}

// With 20 bones the ids 0 to 19 fit. Without a skeleton the count is 0, so only an animation
// without tracks fits. The animation must not be null.
bool core_model::animation_fits(CalCoreAnimation* animation)
{
    CalCoreSkeleton* skeleton = m_model->getCoreSkeleton();
    const int bones = skeleton ? static_cast<int>(skeleton->getVectorCoreBone().size()) : 0;
    for (CalCoreTrack* track : animation->getListCoreTrack())
        if (track->getCoreBoneId() < 0 || track->getCoreBoneId() >= bones)
            return false;
    return true;
}

// Shares an already loaded animation with this model. One that is attached already returns its
// existing id instead of a second entry. Otherwise the skeleton must be loaded first, or its
// tracks do not fit.
int core_model::attachCoreAnimation(CalCoreAnimation* animation)
{
    if (!animation)
        return -1;
    for (int id = 0; id < m_model->getCoreAnimationCount(); ++id)
        if (m_model->getCoreAnimation(id) == animation)
            return id;
    if (!animation_fits(animation))
        return -1;
    return m_model->addCoreAnimation(animation);
}

// Tells whether every number stored in one part points to something that exists in another. It
// fails without a skeleton, and has to be called again after further loads.
bool core_model::check_references()
{
    CalCoreSkeleton* skeleton = m_model->getCoreSkeleton();
    if (!skeleton)
        return false;
    const int bones = static_cast<int>(skeleton->getVectorCoreBone().size());
    const int materials = m_model->getCoreMaterialCount();
    for (int m = 0; m < m_model->getCoreMeshCount(); ++m) {
        CalCoreMesh* mesh = m_model->getCoreMesh(m);
        if (!mesh)
            continue;
        for (int s = 0; s < mesh->getCoreSubmeshCount(); ++s) {
            CalCoreSubmesh* submesh = mesh->getCoreSubmesh(s);
            // The thread id is compared with the number of materials, so it is treated as a
            // material index: with two materials only 0 and 1 pass.
            const int thread = submesh->getCoreMaterialThreadId();
            if (thread < 0 || thread >= materials)
                return false;
            for (const CalCoreSubmesh::Vertex& vertex : submesh->getVectorVertex())
                for (const CalCoreSubmesh::Influence& influence : vertex.vectorInfluence)
                    if (influence.boneId < 0 || influence.boneId >= bones)
                        return false;
        }
    }
    for (int a = 0; a < m_model->getCoreAnimationCount(); ++a)
        if (CalCoreAnimation* animation = m_model->getCoreAnimation(a); animation && !animation_fits(animation))
            return false;
    return true;
}

// Both indexes are checked before Cal3D is asked; one out of range gives an empty string.
CComString core_model::map_filename(int material, int map)
{
    CalCoreMaterial* core = material >= 0 && material < m_model->getCoreMaterialCount()
        ? m_model->getCoreMaterial(material)
        : nullptr;
    if (!core || map < 0 || map >= core->getMapCount())
        return CComString();
    return CComString(core->getMapFilename(map).c_str());
}

// Returns false for an index out of range, and otherwise what Cal3D reports.
bool core_model::setMapUserData(int material, int map, void* data)
{
    CalCoreMaterial* core = material >= 0 && material < m_model->getCoreMaterialCount()
        ? m_model->getCoreMaterial(material)
        : nullptr;
    return core && map >= 0 && map < core->getMapCount() && core->setMapUserData(map, data);
}

// Null can mean a wrong index as well as a map with no data set.
void* core_model::getMapUserData(int material, int map)
{
    CalCoreMaterial* core = material >= 0 && material < m_model->getCoreMaterialCount()
        ? m_model->getCoreMaterial(material)
        : nullptr;
    if (!core || map < 0 || map >= core->getMapCount())
        return nullptr;
    return core->getMapUserData(map);
}

// The face bones are kept in this object and not in the Cal3D model, so check_references does not
// cover them.
bool core_model::loadCoreFace(const void* buffer, int size)
{
    return read_face_bones(buffer, size, m_face_bones);
}

} // namespace yarro3d
