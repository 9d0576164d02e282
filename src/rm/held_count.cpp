#include "src/rm/held_count.h"

#include "src/rm/render_manager.h"
#include "src/rtl/trace.h"
#include "src/zel/zel_context.h"

#include <limits>

namespace rm {

namespace {

/// What the device makes is held twice: its bytes on the caller's side and
/// GL's copy of them.
constexpr std::uint64_t device_copies = 2;

thread_local HeldCount* t_innermost = nullptr;

rmRenderManager* process_manager()
{
    return zel::zelContext::is_init() ? dynamic_cast<rmRenderManager*>(zel::zelContext::instance().render_manager)
                                      : nullptr;
}

}

HeldCount::HeldCount(rmIRenderObjectEntry* entry)
    : m_manager(process_manager())
    , m_entry(entry)
    , m_outer(t_innermost)
{
    if (m_manager) {
        const std::optional<std::uint64_t> room = m_manager->room_for(entry);
        if (!room)
            m_manager = nullptr;
        else
            m_room = *room;
    }
    if (!m_manager)
        return;
    m_device.emplace(m_room / device_copies);
    t_innermost = this;
}

HeldCount::~HeldCount()
{
    if (m_manager)
        t_innermost = m_outer;
}

std::uint64_t HeldCount::made() const
{
    return (m_device ? m_device->made() * device_copies : 0) + m_files + m_added;
}

bool HeldCount::add(std::uint64_t bytes, const char* what)
{
    if (!m_manager)
        return true;
    if (bytes > m_room - std::min(m_room, made())) {
        kav::tracef("rm: %s of %llu bytes is past the page's budget (%llu bytes left); not loaded\n", what,
            static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(m_room - std::min(m_room, made())));
        m_refused = true;
        return false;
    }
    m_added += bytes;
    return true;
}

bool HeldCount::charge_file(std::uint64_t bytes, const char* name)
{
    HeldCount* count = t_innermost;
    if (!count)
        return true;
    if (bytes > count->m_room - std::min(count->m_room, count->made())) {
        kav::tracef("rm: the 3D file %s of %llu bytes is past the page's budget; not read\n", name ? name : "",
            static_cast<unsigned long long>(bytes));
        count->m_refused = true;
        return false;
    }
    count->m_files += bytes;
    return true;
}

bool HeldCount::settle(rmIRenderObjectEntry* entry)
{
    if (!m_manager)
        return true;
    const bool refused = m_refused || (m_device && m_device->refused());
    if (m_device && m_device->refused())
        kav::tracef("rm: a 3D element's textures or buffers are past the page's budget (%llu bytes left); not loaded\n",
            static_cast<unsigned long long>(m_room));
    if (entry)
        m_manager->recount_made(entry, made());
    return !refused;
}

}
