#pragma once

// Windows input as Qt reads it: virtual keys, the modifier keys held now and
// the mouse buttons of a message. Internal to the control's library.

#include "platform/win32/windows.h"

#include <Qt>

namespace webbrowser {

/// The Qt key of a virtual key, or 0 where the key has none.
int qt_key(WPARAM vk);
Qt::KeyboardModifiers key_modifiers();
Qt::MouseButtons mouse_buttons(WPARAM keys);

}
