#include "src/tests/desktop_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace kav::testing {

bool on_x_server()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

unsigned long visible_window_of(pid_t pid)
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

bool press_escape_in_window_of(pid_t pid, int seconds)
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
