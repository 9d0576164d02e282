#include "src/zel/tools/tool_window.h"

namespace zel_tools {

LRESULT quit_on_destroy(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wparam, lparam);
}

}
