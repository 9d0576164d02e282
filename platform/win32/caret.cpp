// The caret of each thread.

#include "platform/win32/windows.h"

namespace {

struct Caret {
    HWND owner = nullptr;
    int width = 0;
    int height = 0;
    POINT position {};
    int hidden = 1;
};

thread_local Caret t_caret;

bool owns(HWND window)
{
    return t_caret.owner && (!window || window == t_caret.owner);
}

}

extern "C" {

BOOL CreateCaret(HWND window, HBITMAP, int width, int height)
{
    if (!IsWindow(window) || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    t_caret = Caret { window, width > 0 ? width : 1, height > 0 ? height : 1, POINT {}, 1 };
    return TRUE;
}

BOOL DestroyCaret()
{
    if (!t_caret.owner)
        return FALSE;
    t_caret = Caret {};
    return TRUE;
}

BOOL ShowCaret(HWND window)
{
    if (!owns(window))
        return FALSE;
    if (t_caret.hidden > 0)
        --t_caret.hidden;
    return TRUE;
}

BOOL HideCaret(HWND window)
{
    if (!owns(window))
        return FALSE;
    ++t_caret.hidden;
    return TRUE;
}

BOOL SetCaretPos(int x, int y)
{
    if (!t_caret.owner)
        return FALSE;
    t_caret.position = POINT { x, y };
    return TRUE;
}

BOOL GetCaretPos(LPPOINT point)
{
    if (!point || !t_caret.owner)
        return FALSE;
    *point = t_caret.position;
    return TRUE;
}

}
