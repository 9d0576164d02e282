#include "platform/d3d8/resource_scope.h"

namespace d3d8 {

namespace {

thread_local ResourceScope* t_innermost = nullptr;

}

ResourceScope::ResourceScope(std::uint64_t limit)
    : m_outer(t_innermost)
    , m_limit(limit)
{
    t_innermost = this;
}

ResourceScope::~ResourceScope()
{
    t_innermost = m_outer;
}

bool ResourceScope::charge(std::uint64_t bytes)
{
    for (ResourceScope* scope = t_innermost; scope; scope = scope->m_outer) {
        if (bytes > scope->m_limit - scope->m_made) {
            for (ResourceScope* told = t_innermost; told != scope->m_outer; told = told->m_outer)
                told->m_refused = true;
            return false;
        }
    }
    for (ResourceScope* scope = t_innermost; scope; scope = scope->m_outer)
        scope->m_made += bytes;
    return true;
}

}
