#pragma once

// What one piece of content makes of the device's resources, counted as it is
// made: a caller opens a scope on its thread around the content's loading,
// with the bytes the content may still take. Each resource the device makes on
// that thread meanwhile is counted at its bytes (its pixels at every level and
// face, a buffer's length), and one that would pass the limit of the scope, or
// of a scope around it, is refused with E_OUTOFMEMORY before anything of it is
// made. Those bytes live on the caller's side, and GL keeps a copy of them.

#include <cstdint>

namespace d3d8 {

class KAV_EXPORT ResourceScope {
public:
    /// Counts on the calling thread until it goes; scopes nest.
    explicit ResourceScope(std::uint64_t limit);
    ~ResourceScope();
    ResourceScope(const ResourceScope&) = delete;
    ResourceScope& operator=(const ResourceScope&) = delete;

    /// The bytes of the resources made in the scope and the scopes inside it.
    std::uint64_t made() const { return m_made; }
    /// Whether a resource was refused for passing the limit.
    bool refused() const { return m_refused; }

    /// Counts bytes that the device is about to make on the calling thread in
    /// every scope open there: false, counting nothing, when one of them would
    /// pass its limit. True outside any scope.
    static bool charge(std::uint64_t bytes);

private:
    ResourceScope* m_outer;
    std::uint64_t m_limit;
    std::uint64_t m_made = 0;
    bool m_refused = false;
};

}
