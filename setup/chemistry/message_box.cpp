#include "setup/chemistry/message_box.h"

#include "desktop/common/display_probe.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace chemistry {
namespace {

// Whether Qt has a screen a user can see. The offscreen and minimal
// platforms render nowhere: a box there would wait for a click that never
// comes. A display that does not answer would end the program in Qt.
bool display_visible()
{
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
        std::string_view name(platform);
        if (name.starts_with("offscreen") || name.starts_with("minimal"))
            return false;
    }
    return kav::desktop::DisplayUsable();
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
