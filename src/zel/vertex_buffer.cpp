/*
 * Holds the out-of-line destructor of the abstract vertex buffer class.
 */
#include "src/zel/vertex_buffer.h"

namespace zel {

VertexBuffer::~VertexBuffer() = default;

}
