/*
 * Fills the function pointers of a GLApi by including the list of GL functions with macros that
 * turn its entries into lookups by name.
 */
#include "platform/d3d8/gl_api.h"

namespace d3d8 {

std::string GLApi::load(win32::GLContext& context)
{
    std::string missing;
    auto fetch = [&](auto& pointer, const char* name, bool required) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(context.proc_address(name));
        // Keeps the first missing name but goes on loading the rest.
        if (!pointer && required && missing.empty())
            missing = name;
    };
#define GL_REQUIRED(result, name, parameters) fetch(name, "gl" #name, true);
#define GL_OPTIONAL(result, name, parameters) fetch(name, "gl" #name, false);
#include "platform/d3d8/gl_functions.h"
#undef GL_REQUIRED
#undef GL_OPTIONAL
    return missing;
}

}
