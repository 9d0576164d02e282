#pragma once

#include <cstddef>
#include <new>

namespace kav {

/// The std::bad_alloc of the libraries; its text is "bad allocation".
class KAV_EXPORT bad_allocation : public std::bad_alloc {
public:
    const char* what() const noexcept override;
};

/// Allocation base of the libraries' objects: a failed allocation is traced
/// as a throw line and reported as kav::bad_allocation.
class KAV_EXPORT self_allocate {
public:
    self_allocate() = default;
    self_allocate(const self_allocate&) { }
    self_allocate& operator=(const self_allocate&) { return *this; }
    virtual ~self_allocate();

    static void* operator new(std::size_t size);
    static void* operator new[](std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    static void operator delete[](void* block, std::size_t size) noexcept;
};

}
