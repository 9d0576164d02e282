#include "src/zel/primitive.h"

namespace zel {

Primitive::~Primitive() = default;

}
