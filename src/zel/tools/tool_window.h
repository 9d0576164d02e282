#pragma once

// What the zel tools share: a window that ends the program when closed, and
// the depot's storage. The device's frame is written to a PNG file by
// d3d8::write_back_buffer_png.

#include "platform/d3d8/frame_capture.h"
#include "platform/win32/windows.h"

#include <functional>

namespace kav {
class KAVModuleManager;
}

namespace zel_tools {

/// A window procedure that posts the quit message when its window goes.
LRESULT quit_on_destroy(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

/// Loads "Plugins/depot.plg" beside the program and hands its storage to use,
/// returning use's result; 1, with a line naming the tool on stderr, when the
/// plug-in does not load, is no storage plug-in or gives no storage.
int with_depot_storage(const char* tool, const std::function<int(kav::KAVModuleManager&)>& use);

}
