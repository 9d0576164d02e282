// Reads one input as an X file. Built as a libFuzzer target with clang, and
// called by the ordinary tests over saved malformed inputs.

#include "yarro3d/core/object3dx.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(yarro3d::object3dx::max_file_size))
        return 0;
    auto* object = new yarro3d::object3dx;
    object->parse_text(reinterpret_cast<const char*>(data), static_cast<int>(size), "fuzz.x");
    object->release();
    return 0;
}
