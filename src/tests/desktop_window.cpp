#include "src/tests/desktop_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace kav::testing {

bool on_x_server()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

namespace {

/// The first window xdotool's search finds; 0 for none.
unsigned long first_found(const std::string& search)
{
    const std::string find = "xdotool search --onlyvisible " + search + " 2>/dev/null";
    FILE* found = ::popen(find.c_str(), "r");
    if (!found)
        return 0;
    char line[64] = {};
    const bool any = std::fgets(line, sizeof line, found) != nullptr;
    ::pclose(found);
    return any ? std::strtoul(line, nullptr, 10) : 0;
}

/// Presses key in the window that find gives, again while one stays.
bool press_key_in(const std::function<unsigned long()>& find, const std::string& key, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool pressed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const unsigned long window = find();
        if (!window) {
            if (pressed)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const std::string press = "timeout 10 xdotool windowactivate --sync " + std::to_string(window)
            + " key --clearmodifiers " + key + " >/dev/null 2>&1";
        pressed = std::system(press.c_str()) == 0 || pressed;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

}

unsigned long visible_window_of(pid_t pid)
{
    return first_found("--pid " + std::to_string(pid));
}

bool press_escape_in_window_of(pid_t pid, int seconds)
{
    return press_key_in([pid] { return visible_window_of(pid); }, "Escape", seconds);
}

bool press_key_in_window_titled(const std::string& title, const std::string& key, int seconds)
{
    // The title as a whole, each character of a regular expression taken as itself.
    std::string pattern = "^";
    for (const char c : title) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    pattern += "$";
    return press_key_in([pattern] { return first_found("--name '" + pattern + "'"); }, key, seconds);
}

}
