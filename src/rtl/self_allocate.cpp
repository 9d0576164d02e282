/*
 * Backs the class-level new and delete with malloc and free, turning a null result into a thrown
 * bad_allocation.
 */
#include "src/rtl/self_allocate.h"

#include "src/rtl/trace.h"

#include <cstdlib>

namespace kav {

namespace {

void* allocate(std::size_t size)
{
    // malloc(0) may return null without having failed, so an empty request asks for one byte.
    if (void* block = std::malloc(size ? size : 1))
        return block;
    KAV_THROW(bad_allocation());
}

}

const char* bad_allocation::what() const noexcept
{
    return "bad allocation";
}

self_allocate::~self_allocate() = default;

void* self_allocate::operator new(std::size_t size)
{
    return allocate(size);
}

void* self_allocate::operator new[](std::size_t size)
{
    return allocate(size);
}

void self_allocate::operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void self_allocate::operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

}
