#pragma once

// What the zel tools share: a window that ends the program when closed. The
// device's frame is written to a PNG file by d3d8::write_back_buffer_png.

#include "platform/d3d8/frame_capture.h"
#include "platform/win32/windows.h"

namespace zel_tools {

/// A window procedure that posts the quit message when its window goes.
LRESULT quit_on_destroy(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}
