#pragma once
// The window that tests and benchmarks of DirectSound give a device's cooperative level.

#include "platform/win32/winuser.h"

inline HWND sound_window()
{
    static HWND window = [] {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"DirectSoundTestWindow";
        RegisterClassExW(&wc);
        return CreateWindowExW(0, L"DirectSoundTestWindow", L"sound", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
            nullptr, nullptr, nullptr);
    }();
    return window;
}
