#pragma once

// The seam between windows and the GL renderer: the Direct3D stand-in gets
// its OpenGL 2.1+ compatibility context through this interface and never
// sees the window system behind it.

#include "platform/win32/wintypes.h"

#include <memory>

namespace win32 {

class KAV_EXPORT GLContext {
public:
    virtual ~GLContext() = default;

    /// Makes the context current on the calling thread; false on failure.
    virtual bool make_current() = 0;
    /// Releases the context from the calling thread.
    virtual void release_current() = 0;
    /// Shows the back buffer (no effect for an offscreen context).
    virtual void swap_buffers() = 0;
    /// The address of a GL entry point, null when the driver lacks it.
    virtual void* proc_address(const char* name) = 0;
    /// The size in pixels of the default framebuffer.
    virtual void drawable_size(int& width, int& height) = 0;
};

/// A context drawing into a top-level window; null when the window cannot have one.
KAV_EXPORT std::unique_ptr<GLContext> create_gl_context(HWND window);
/// A context without a window whose default framebuffer has the given size
/// (headless runs and tests); null when no GL driver is available.
KAV_EXPORT std::unique_ptr<GLContext> create_offscreen_gl_context(int width, int height);

}
