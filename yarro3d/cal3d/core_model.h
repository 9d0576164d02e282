#pragma once

// A Cal3D core model loaded from files held in memory. Each file is checked on
// its own before Cal3D reads it; ids that point into another file (influence
// and track bone ids, submesh material threads) are checked once both are
// there: by check_references when the model is built, and when an animation
// is attached.

#include "yarro3d/core/comstring.h"

#include <cal3d/coremodel.h>
#include <memory>
#include <string>
#include <vector>

namespace yarro3d {

class KAV_EXPORT core_model {
public:
    core_model();
    core_model(const core_model&) = delete;
    core_model& operator=(const core_model&) = delete;
    ~core_model();

    bool loadCoreSkeleton(const void* buffer, int size);
    /// The mesh's id, -1 when the bytes are not a sound mesh file.
    int loadCoreMesh(const void* buffer, int size);
    int loadCoreMaterial(const void* buffer, int size);
    int loadCoreAnimation(const void* buffer, int size);
    /// The animation's id in this model (its existing id when it is attached
    /// already); -1 when its tracks name bones the skeleton lacks.
    int attachCoreAnimation(CalCoreAnimation* animation);
    /// Whether every influence names a bone of the skeleton, every submesh a
    /// material of the model and every animation track a bone.
    bool check_references();
    /// The file name of a material's map; empty when there is none.
    CComString map_filename(int material, int map);
    bool setMapUserData(int material, int map, void* data);
    /// Null when unset or when there is no such map.
    void* getMapUserData(int material, int map);
    /// Reads a face file (see face.h): the bones expressions may move.
    bool loadCoreFace(const void* buffer, int size);
    /// Empty until a face file was read: then expressions move any bone.
    const std::vector<std::string>& face_bones() const { return m_face_bones; }

    CalCoreModel& cal() { return *m_model; }

private:
    bool animation_fits(CalCoreAnimation* animation);

    std::unique_ptr<CalCoreModel> m_model;
    std::vector<std::string> m_face_bones;
};

} // namespace yarro3d
