#pragma once

// The procedure of the system "Edit" class. Not exported.

#include "platform/win32/wintypes.h"

namespace win32::edit {

LRESULT edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}
