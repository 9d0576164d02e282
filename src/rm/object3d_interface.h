#pragma once

// The interface through which the scene manager moves, shows, animates and
// queries the 3D kinds of render object (group, 3D object, character, camera,
// lights). Operations are told by position; each kind answers the slots it
// has no use for with an empty body (0, 0.0, false or nothing).

#include "src/rm/rotation_math.h"

#include <cstdint>

namespace plix {
class plixIMediaObject;
}

namespace rm {

/// A submesh's material as a 3D object hands it out.
class rmIMaterial3D;

class rmI3DObject {
public:
    virtual rmVector GetPos() = 0;                                                              // 0
    virtual void PosChanged(const rmVector& position) = 0;                                      // 1
    virtual rmVector GetScale() = 0;                                                            // 2
    virtual void ScaleChanged(const rmVector& scale) = 0;                                       // 3
    virtual rmRotation GetRotation() = 0;                                                       // 4
    virtual void RotationChanged(const rmRotation& rotation) = 0;                               // 5
    /// Shows or hides the object as its media says.
    virtual void VisibleChanged() = 0;                                                          // 6
    /// Tells the media's 3D properties (their operation 3) once the object is loaded.
    virtual void refresh() = 0;                                                                 // 7
    /// Takes the media's tag into the engine object.
    virtual void TagChanged() = 0;                                                              // 8
    virtual void ShadowChanged() = 0;                                                           // 9
    virtual rmIMaterial3D* get_material(int index) = 0;                                         // 10
    virtual void reserved11() = 0;                                                              // 11
    virtual void MaterialChanged(int index) = 0;                                                // 12
    virtual void MaterialMapChanged(int index, int slot) = 0;                                   // 13
    virtual void MotionChanged() = 0;                                                           // 14
    virtual void doMotion(plix::plixIMediaObject* motion) = 0;                                  // 15
    virtual void setMotion(plix::plixIMediaObject* motion, int value) = 0;                      // 16
    virtual void removeMotion(plix::plixIMediaObject* motion) = 0;                              // 17
    virtual bool reserved18(std::intptr_t a, std::intptr_t b, std::intptr_t c) = 0;            // 18
    /// The media of the objects touching this one; the list lives until the next call.
    virtual bool getIntersections(plix::plixIMediaObject*** list, int* count) = 0;             // 19
    virtual bool getIntersectionsIn(plix::plixIMediaObject*** list, int* count) = 0;           // 20
    virtual bool getIntersectionsOut(plix::plixIMediaObject*** list, int* count) = 0;          // 21
    virtual void set_path_media(plix::plixIMediaObject* path, std::intptr_t unused) = 0;        // 22
    virtual plix::plixIMediaObject* get_path_media() = 0;                                       // 23
    virtual void reserved24(std::intptr_t a) = 0;                                               // 24
    virtual void set_marks(const float* marks, int count) = 0;                                  // 25
    virtual float current_mark() = 0;                                                           // 26
    virtual void set_speed(float speed) = 0;                                                    // 27
    virtual float progress() = 0;                                                               // 28
    /// Links the object to another object's engine object, or to one of its
    /// bones; a null media unlinks.
    virtual bool attach(plix::plixIMediaObject* target, const wchar_t* bone) = 0;               // 29
    virtual bool reserved30(std::intptr_t a) = 0;                                               // 30
    virtual bool reserved31(std::intptr_t a, std::intptr_t b, std::intptr_t c) = 0;            // 31
    virtual bool reserved32(std::intptr_t a, std::intptr_t b, std::intptr_t c) = 0;            // 32

protected:
    ~rmI3DObject() = default;
};

}
