#pragma once

// One family of the adapter's handles: a handle is the position of its object
// in the table. Closing empties the slot and then removes empty slots from the
// end, so a number comes back only after every higher one was closed.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace depot_adapter {

template<typename Slot>
class HandleTable {
public:
    /// Appends; the handle is the new slot's position.
    std::int32_t open(Slot slot)
    {
        m_slots.emplace_back(std::move(slot));
        return static_cast<std::int32_t>(m_slots.size() - 1);
    }

    /// The open object of a handle, or null for a bad handle.
    Slot* find(std::int32_t handle)
    {
        if (!inside(handle) || !m_slots[static_cast<std::size_t>(handle)])
            return nullptr;
        return &*m_slots[static_cast<std::size_t>(handle)];
    }

    bool inside(std::int32_t handle) const { return handle >= 0 && static_cast<std::size_t>(handle) < m_slots.size(); }

    /// Empties the slot of a handle inside the table (the object is released
    /// here) and trims the table. False for a handle outside it.
    bool close(std::int32_t handle)
    {
        if (!inside(handle))
            return false;
        m_slots[static_cast<std::size_t>(handle)].reset();
        while (!m_slots.empty() && !m_slots.back())
            m_slots.pop_back();
        return true;
    }

    std::size_t size() const { return m_slots.size(); }
    /// Releases every object, last first.
    void clear()
    {
        while (!m_slots.empty())
            m_slots.pop_back();
    }

private:
    std::vector<std::optional<Slot>> m_slots;
};

}
