#pragma once

// The title the desktop shows for a top-level window, apart from its window
// text: programs that other programs find by a fixed window text (FindWindow)
// can still tell the user which of several instances a window is.

#include "platform/win32/wintypes.h"

#include <string>

namespace win32 {

/// Shows the UTF-8 title on the desktop's frame of the top-level window; its
/// window text stays. False for a window without a frame on the desktop. A
/// later change of the window text shows that text again.
KAV_EXPORT bool set_desktop_title(HWND window, const std::string& title);

}
