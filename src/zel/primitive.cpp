/*
 * Gives the depth comparison a fixed answer, whatever the other renderable is.
 */
#include "src/zel/primitive.h"

#include "src/zel/vertex_buffer.h"

namespace zel {

Primitive::~Primitive() = default;

bool Primitive::is_deep(const Renderable&) const
{
    return false;
}

}
