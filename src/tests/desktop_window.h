#pragma once

// For tests that run a GUI program on an X server with a window manager
// (the "_x11" test entries): closing the program's window as a user would.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <thread>

namespace kav::testing {

/// True when the test runs on an X server.
inline bool on_x_server()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

/// The first visible window of process pid; 0 when it shows none.
inline unsigned long visible_window_of(pid_t pid)
{
    const std::string find = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
    FILE* found = ::popen(find.c_str(), "r");
    if (!found)
        return 0;
    char line[64] = {};
    const bool any = std::fgets(line, sizeof line, found) != nullptr;
    ::pclose(found);
    return any ? std::strtoul(line, nullptr, 10) : 0;
}

/// Waits (at most seconds) for a visible window of process pid, activates it
/// and presses Escape in it, as a user dismissing a dialog or message box
/// does, again while the window stays (a busy machine may lose a key). True
/// once a window was dismissed and the process shows none any more.
inline bool press_escape_in_window_of(pid_t pid, int seconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool pressed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const unsigned long window = visible_window_of(pid);
        if (!window) {
            if (pressed)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const std::string press = "timeout 10 xdotool windowactivate --sync " + std::to_string(window)
            + " key --clearmodifiers Escape >/dev/null 2>&1";
        pressed = std::system(press.c_str()) == 0 || pressed;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

}
