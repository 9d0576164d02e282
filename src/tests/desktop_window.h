#pragma once

// For tests that run a GUI program on an X server with a window manager
// (the "_x11" test entries): closing the program's window as a user would.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>

namespace kav::testing {

/// True when the test runs on an X server.
inline bool on_x_server()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

/// Waits (at most seconds) for a visible window of process pid, activates it
/// and presses Escape in it, as a user dismissing a dialog or message box
/// does. False when no such window showed.
inline bool press_escape_in_window_of(pid_t pid, int seconds = 30)
{
    const std::string find = "timeout " + std::to_string(seconds) + " xdotool search --sync --onlyvisible --pid "
        + std::to_string(pid) + " 2>/dev/null";
    FILE* found = ::popen(find.c_str(), "r");
    if (!found)
        return false;
    char line[64] = {};
    const bool any = std::fgets(line, sizeof line, found) != nullptr;
    ::pclose(found);
    const unsigned long window = any ? std::strtoul(line, nullptr, 10) : 0;
    if (!window)
        return false;
    const std::string press = "xdotool windowactivate --sync " + std::to_string(window)
        + " key --clearmodifiers Escape >/dev/null 2>&1";
    return std::system(press.c_str()) == 0;
}

}
