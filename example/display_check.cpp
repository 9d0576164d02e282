#include "example/display_check.h"

#include "platform/win32/video_driver.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace player {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// Whether SDL_VIDEODRIVER (one name, or several parted by commas) names driver.
bool asked_for(const std::string& driver)
{
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (!asked)
        return false;
    const std::string names = lower(asked) + ",";
    const std::string wanted = lower(driver);
    for (std::size_t start = 0, comma; (comma = names.find(',', start)) != std::string::npos; start = comma + 1) {
        if (names.compare(start, comma - start, wanted) == 0)
            return true;
    }
    return false;
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}

std::string display_problem()
{
    const std::string driver = win32::video_driver();
    if (!driver.empty() && (!win32::video_driver_headless() || asked_for(driver)))
        return {};
    const std::string x = variable("DISPLAY");
    const std::string wayland = variable("WAYLAND_DISPLAY");
    std::string reason;
    if (x.empty() && wayland.empty())
        reason = "не задан ни DISPLAY, ни WAYLAND_DISPLAY";
    else if (!x.empty())
        reason = "X-сервер DISPLAY=" + x + " не отвечает";
    else
        reason = "композитор WAYLAND_DISPLAY=" + wayland + " не отвечает";
    return "Нет дисплея, на котором плеер мог бы показать своё окно: " + reason
        + ". Воспроизведение без экрана задаётся переменной SDL_VIDEODRIVER=offscreen.";
}

}
