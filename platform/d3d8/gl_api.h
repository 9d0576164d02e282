#pragma once

// The GL entry points of one context, loaded through the window layer's seam.

#include "platform/win32/gl_context.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

namespace d3d8 {

struct GLApi {
#define GL_REQUIRED(result, name, parameters) result(*name) parameters = nullptr;
#define GL_OPTIONAL(result, name, parameters) result(*name) parameters = nullptr;
#include "platform/d3d8/gl_functions.h"
#undef GL_REQUIRED
#undef GL_OPTIONAL

    /// Loads every entry point; returns the name of the first required one
    /// that is missing, or an empty string.
    std::string load(win32::GLContext& context);
};

}
