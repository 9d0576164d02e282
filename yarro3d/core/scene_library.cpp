/*
 * Hands out scenes by slot index and ties host keys to those indices, beside a 2D scene made up
 * front. Slots are emptied but not erased, so an index keeps its meaning; a removed scene moves to
 * a second list and is deleted in the destructor. A scene that dies earlier must pass through
 * forget_scene, or the destructor would delete it again.
 */
#include "yarro3d/core/scene_library.h"

#include "yarro3d/core/scene2d.h"

#include <algorithm>

namespace yarro3d {

scene_library::scene_library() : m_scene2d((new scene2d)->as_scene2d()) {}

scene_library::~scene_library()
{
    if (m_scene2d) {
        scene2d* owned = static_cast<scene2d*>(m_scene2d);
        m_scene2d = nullptr;
        // Cut off from the library first, so the dying scene has no way back into it.
        owned->set_library(nullptr);
        delete owned;
    }
    std::vector<scene*> doomed;
    doomed.swap(m_scenes);
    doomed.insert(doomed.end(), m_removed.begin(), m_removed.end());
    m_removed.clear();
    m_keys.clear();
    m_current = nullptr;
    for (scene* s : doomed)
        if (s) {
            s->set_library(nullptr);
            delete s;
        }
}

void scene_library::bind_engine(yarro3d::engine* owner)
{
    m_engine = owner;
    static_cast<scene2d*>(m_scene2d)->set_engine(owner);
}

int scene_library::get_scene_count()
{
    return static_cast<int>(m_scenes.size());
}

int scene_library::create_scene()
{
    m_scenes.push_back(new scene(this, m_engine));
    return static_cast<int>(m_scenes.size()) - 1;
}

void scene_library::set_current_scene(int index)
{
    if (index >= 0 && static_cast<size_t>(index) < m_scenes.size())
        m_current = m_scenes[static_cast<size_t>(index)];
}

void scene_library::remove_scene(iscene* s)
{
    if (!s)
        return;
    const auto found = std::find(m_scenes.begin(), m_scenes.end(), s->self());
    // For a scene without a slot this equals the slot count, an index no key holds, so the key
    // loop erases nothing.
    const int slot = static_cast<int>(found - m_scenes.begin());
    if (found != m_scenes.end()) {
        m_removed.push_back(*found);
        *found = nullptr;
    }
    for (auto entry = m_keys.begin(); entry != m_keys.end(); ++entry)
        if (entry->second == slot) {
            m_keys.erase(entry);
            break;
        }
}

iscene2d* scene_library::get_scene2d()
{
    return m_scene2d;
}

iscene* scene_library::get_scene(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_scenes.size())
        return nullptr;
    return m_scenes[static_cast<size_t>(index)];
}

iscene* scene_library::get_current_scene()
{
    return m_current;
}

// After remove_scene has dropped a key, asking for it again makes a fresh scene in a new slot.
iscene* scene_library::get_scene_by_key(uintptr_t key)
{
    if (const auto found = m_keys.find(key); found != m_keys.end())
        return get_scene(found->second);
    const int index = create_scene();
    m_keys[key] = index;
    return m_scenes[static_cast<size_t>(index)];
}

void scene_library::forget_scene(scene* s)
{
    if (!s)
        return;
    remove_scene(s);
    // remove_scene has just moved the scene to this list, which would delete it later.
    m_removed.erase(std::remove(m_removed.begin(), m_removed.end(), s), m_removed.end());
    if (m_current == s)
        m_current = nullptr;
}

} // namespace yarro3d
