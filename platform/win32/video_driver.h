#pragma once

// Which video driver shows the windows: programs that must be seen ask before
// they start, since windows on a headless driver are shown nowhere.

#include <string>

namespace win32 {

/// The name of the video driver that windows are shown through ("x11",
/// "wayland", "offscreen", ...), starting it when it has not been started;
/// empty when none can be started.
KAV_EXPORT std::string video_driver();

/// Whether that driver shows windows nowhere (offscreen, dummy).
KAV_EXPORT bool video_driver_headless();

}
