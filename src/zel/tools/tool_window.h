#pragma once

// What the zel tools share: a window that ends the program when closed, and
// the device's frame written to a PNG file.

#include "platform/d3d8/d3d8.h"
#include "platform/win32/windows.h"

#include <string>

namespace zel_tools {

/// A window procedure that posts the quit message when its window goes.
LRESULT quit_on_destroy(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

/// Writes the device's 32-bit back buffer to file as an RGB PNG; false when it
/// cannot be read or written.
bool write_back_buffer_png(IDirect3DDevice8* d3d, const std::string& file);

}
