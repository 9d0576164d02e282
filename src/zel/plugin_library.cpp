/*
 * Defines the destructor, which adds no cleanup to the base class's.
 */
#include "src/zel/plugin_library.h"

namespace zel {

plugin_library::~plugin_library() = default;

}
