// The window system's connection behind SDL's windows, in a file of its own:
// the X11 headers that SDL_syswm.h brings in define names (Window, None,
// Bool...) that the window manager's own sources use.

#include "platform/win32/sdl_video.h"

#include <SDL2/SDL_syswm.h>

namespace win32::sdl {

int connection_of(SDL_Window* window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display)
        return ConnectionNumber(info.info.x11.display);
#else
    (void)window;
#endif
    return -1;
}

}
