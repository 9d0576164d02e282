/*
 * Keeps a list of members, m_members, next to the child list of object3d. add_child and
 * remove_child are the two places that change m_members, and both go on to the base class so that
 * the lists stay in step. load fills the group by reparenting what a scene file created, while
 * get_members and pick walk m_members and advance walks m_children.
 */
#include "yarro3d/core/group3d.h"

#include "yarro3d/core/scene.h"

#include <algorithm>
#include <cfloat>

namespace yarro3d {

group3d::~group3d()
{
    // remove_child erases the front entry, so the list shrinks on each turn and the loop ends.
    // Walking it with an iterator would break on that erase.
    while (!m_members.empty())
        remove_child(m_members.front());
}

void group3d::release()
{
    object3d::release();
}

bool group3d::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    // out is untyped, so the cast must yield the very base asked for; the bases can lie at
    // different addresses within the object.
    if (*iid == iid_igroup3d)
        return answer_interface(static_cast<igroup3d*>(this), out);
    if (*iid == iid_iobject3d)
        return answer_interface(static_cast<iobject3d*>(this), out);
    if (*iid == iid_iloadable)
        return answer_interface(static_cast<iloadable*>(this), out);
    if (*iid == iid_icollisionobject)
        return answer_interface(static_cast<icollisionobject*>(this), out);
    if (*iid == iid_ivisibleobject)
        return answer_interface(static_cast<ivisibleobject*>(this), out);
    return false;
}

// A null or empty list only asks for the count. With 3 members, a list of 2 is left alone and
// gives 0; a list of 5 gets entries 0 to 2 and gives 3.
int group3d::get_members(std::vector<ibase*>* list)
{
    const int count = static_cast<int>(m_members.size());
    if (list && !list->empty()) {
        if (list->size() < m_members.size())
            return 0;
        for (size_t i = 0; i < m_members.size(); ++i) {
            void* base = nullptr;
            m_members[i]->query_interface(&iid_ibase, &base);
            (*list)[i] = static_cast<ibase*>(base);
        }
    }
    return count;
}

bool group3d::load(const char* name)
{
    if (!m_scene || !name)
        return false;
    std::vector<ibase*> created;
    if (!scene::load(m_scene, CComString(name), &created))
        return false;
    for (ibase* object : created) {
        // Sprites stay registered with the objects library, outside the group.
        auto* member = dynamic_cast<visible_object*>(holder_of(object));
        if (!member)
            continue;
        member->reparent(this);
        m_scene->add_object(object, false);
    }
    return true;
}

int group3d::pick(CalVector origin, CalVector direction, CalVector* hit, _triangle3d* face, int mode)
{
    if (m_members.empty())
        return -1;
    float best = FLT_MAX;
    int result = -1;
    // A copy: a member's pick may report to the scene, which never changes the members.
    const std::vector<visible_object*> members = m_members;
    for (visible_object* member : members) {
        void* found = nullptr;
        if (!member->query_interface(&iid_iobject3d, &found))
            continue;
        CalVector point;
        _triangle3d triangle;
        if (static_cast<iobject3d*>(found)->pick(origin, direction, &point, &triangle, mode) != 1)
            continue;
        // A member answers in its own space: compared and answered in the world's.
        member->local_to_world(&point);
        const float distance = (point - origin).length();
        // hit and face are written only for a nearer hit, so a miss leaves the caller's values as
        // they were.
        if (distance < best) {
            best = distance;
            result = 1;
            if (hit)
                *hit = point;
            if (face)
                *face = triangle;
        }
    }
    return result;
}

void group3d::advance(float elapsed)
{
    if (m_parent)
        return;
    const std::vector<visible_object*> children = m_children;
    for (visible_object* child : children) {
        if (auto* child3d = dynamic_cast<object3d*>(child))
            child3d->advance_model(elapsed);
        else
            child->advance(elapsed);
    }
}

void group3d::add_child(visible_object* child)
{
    // Null, the group itself and a child already listed stay out of m_members, but the base class
    // is still called.
    if (child && child != this && std::find(m_members.begin(), m_members.end(), child) == m_members.end())
        m_members.push_back(child);
    object3d::add_child(child);
}

void group3d::remove_child(visible_object* child)
{
    std::erase(m_members, child);
    object3d::remove_child(child);
}

} // namespace yarro3d
