#include "setup/chemistry/message_box.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace chemistry {
namespace {

// Whether Qt has a screen a user can see. The offscreen and minimal
// platforms render nowhere: a box there would wait for a click that never
// comes.
bool display_visible()
{
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
        std::string_view name(platform);
        return !name.starts_with("offscreen") && !name.starts_with("minimal");
    }
    for (const char* name : { "WAYLAND_DISPLAY", "DISPLAY" }) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

}

void show_error(const char* text, const char* caption)
{
    if (!display_visible()) {
        std::fprintf(stderr, "%s: %s\n", caption, text);
        return;
    }
    int argc = 1;
    char name[] = "chemistry";
    char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(caption), QString::fromUtf8(text), QMessageBox::Ok);
    box.exec();
}

}
