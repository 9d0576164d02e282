#include "desktop/common/display_probe.h"

#include <xcb/xcb.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace kav::desktop {

namespace {

bool x_server_answers(const char* display)
{
    if (!display || !*display)
        return false;
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool answered = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return answered;
}

bool wayland_socket_exists(const char* name)
{
    if (!name || !*name)
        return false;
    std::string path = name;
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return false;
        path = std::string(runtime) + "/" + path;
    }
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

}

bool DisplayUsable()
{
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
        const std::string name = platform;
        if (name.starts_with("xcb"))
            return x_server_answers(std::getenv("DISPLAY"));
        if (name.starts_with("wayland"))
            return wayland_socket_exists(std::getenv("WAYLAND_DISPLAY"));
        // offscreen, minimal, vnc, eglfs...: Qt's own business.
        return true;
    }
    return wayland_socket_exists(std::getenv("WAYLAND_DISPLAY")) || x_server_answers(std::getenv("DISPLAY"));
}

std::string DisplayProblem()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x && *x)
        return std::string("the X server of DISPLAY=") + x + " does not answer";
    if (wayland && *wayland)
        return std::string("the compositor of WAYLAND_DISPLAY=") + wayland + " does not answer";
    return "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

}
