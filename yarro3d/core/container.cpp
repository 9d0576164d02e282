#include "yarro3d/core/container.h"

namespace yarro3d {

container::~container()
{
    while (!m_members.empty()) {
        icontained_object* member = *m_members.begin();
        m_members.erase(m_members.begin());
        member->set_container(nullptr);
    }
}

void container::add(icontained_object* member)
{
    if (!member || !m_members.insert(member).second)
        return;
    member->set_container(this);
}

void container::remove(icontained_object* member)
{
    if (!member || m_members.erase(member) == 0)
        return;
    member->set_container(nullptr);
}

icontained_object* container::get_first()
{
    if (m_members.empty())
        return nullptr;
    m_cursor = *m_members.begin();
    return *m_cursor;
}

// The cursor is the member last answered, not a position in the set, so a
// walk survives the removal of the member it stands on.
icontained_object* container::get_next()
{
    if (!m_cursor || m_members.empty())
        return nullptr;
    auto next = m_members.upper_bound(*m_cursor);
    if (next == m_members.end()) {
        m_cursor = *m_members.rbegin();
        return nullptr;
    }
    m_cursor = *next;
    return *next;
}

void container::clear()
{
    while (!m_members.empty())
        remove(*m_members.begin());
}

} // namespace yarro3d
