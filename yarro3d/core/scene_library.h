#pragma once

// The engine's 3D scenes, by index or by a key the host chooses, one of them
// current, and the slot of the engine's 2D scene.

#include "yarro3d/core/scene.h"

#include <cstdint>
#include <map>
#include <vector>

namespace yarro3d {

class iscene2d;

class KAV_EXPORT iscenelibrary {
public:
    /// Slots, removed scenes included.
    virtual int get_scene_count() = 0;
    /// The index of a new scene.
    virtual int create_scene() = 0;
    /// A removed slot makes the current scene null; an index out of range changes nothing.
    virtual void set_current_scene(int index) = 0;
    /// Empties the scene's slot and forgets its key; the scene lives on.
    virtual void remove_scene(iscene* s) = 0;
    virtual iscene2d* get_scene2d() = 0;
    /// Null for a removed slot or an index out of range.
    virtual iscene* get_scene(int index) = 0;
    virtual iscene* get_current_scene() = 0;
    /// The scene kept under key, created on first use.
    virtual iscene* get_scene_by_key(uintptr_t key) = 0;
    virtual ~iscenelibrary() = default;
};

class KAV_EXPORT scene_library : public iscenelibrary {
public:
    /// Made with its 2D scene and no 3D scene.
    scene_library();
    scene_library(const scene_library&) = delete;
    scene_library& operator=(const scene_library&) = delete;
    /// Destroys every scene it made, removed ones included.
    ~scene_library() override;

    int get_scene_count() override;
    int create_scene() override;
    void set_current_scene(int index) override;
    void remove_scene(iscene* s) override;
    iscene2d* get_scene2d() override;
    iscene* get_scene(int index) override;
    iscene* get_current_scene() override;
    iscene* get_scene_by_key(uintptr_t key) override;

    /// Keeps the engine for the scenes it makes.
    /// Keeps the engine for the scenes it makes and gives it to the 2D scene.
    void bind_engine(yarro3d::engine* owner);
    yarro3d::engine* get_engine() const { return m_engine; }
    /// A scene being destroyed: no slot, key or current reference keeps it.
    void forget_scene(scene* s);

private:
    iscene* m_current = nullptr;
    iscene2d* m_scene2d = nullptr;
    yarro3d::engine* m_engine = nullptr;
    std::vector<scene*> m_scenes;
    /// Scenes taken out of their slots, destroyed with the library.
    std::vector<scene*> m_removed;
    std::map<uintptr_t, int> m_keys;
};

} // namespace yarro3d
