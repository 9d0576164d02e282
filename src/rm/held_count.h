#pragma once

#include "platform/d3d8/resource_scope.h"

#include <cstdint>
#include <optional>

namespace rm {

class rmIRenderObjectEntry;
class rmRenderManager;

/// Counts what a 3D element or a content plug-in makes while it is made or
/// loaded on the render thread, against the room the page's budget has left:
/// the device's resources (twice: the device keeps their bytes and GL a copy),
/// the files the 3D engine reads for it (about what their contents take once
/// read) and bytes added by the caller (a library's copies). A resource, file
/// or addition past that room is refused before it is made, with a trace line.
/// settle then counts the entry at its base and what it made (what was made is
/// held whatever was refused) and answers whether nothing was refused; the
/// caller then reports the element unloaded. What a later load of the same
/// entry makes takes the place of what the last one made. Without the
/// process's render manager, or for an entry the budget does not hold,
/// nothing is counted or refused.
class KAV_EXPORT HeldCount {
public:
    /// entry: the element made or loaded; null while it is being made (its
    /// base is already in the budget).
    explicit HeldCount(rmIRenderObjectEntry* entry);
    ~HeldCount();
    HeldCount(const HeldCount&) = delete;
    HeldCount& operator=(const HeldCount&) = delete;

    /// Counts bytes the element holds besides (named by what): false, with a
    /// trace line and counting nothing, when they do not fit.
    bool add(std::uint64_t bytes, const char* what);
    /// Counts the entry at what it made; whether nothing was refused.
    bool settle(rmIRenderObjectEntry* entry);
    bool settle() { return settle(m_entry); }

    /// For the 3D engine's file library: counts a file of that size that the
    /// engine is about to read in the count open on this thread; false (with a
    /// trace line) when it does not fit. True where no count is open.
    static bool charge_file(std::uint64_t bytes, const char* name);

private:
    std::uint64_t made() const;

    rmRenderManager* m_manager;
    rmIRenderObjectEntry* m_entry;
    HeldCount* m_outer;
    std::uint64_t m_room = 0;
    std::uint64_t m_files = 0;
    std::uint64_t m_added = 0;
    bool m_refused = false;
    std::optional<d3d8::ResourceScope> m_device;
};

}
