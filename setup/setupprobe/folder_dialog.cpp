#include "setup/setupprobe/setupprobe.h"

#include <QApplication>
#include <QFileDialog>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Room for any path this system can open, with its NUL.
char g_folder[PATH_MAX + 1];

bool display_reachable()
{
    for (const char* name : { "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY" }) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The installer is not a Qt program: the dialog brings up the application
// object on first use and keeps it for the life of the process.
QApplication* application()
{
    if (QCoreApplication::instance())
        return qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!display_reachable())
        return nullptr;
    static int argc = 1;
    static char name[] = "setupprobe";
    static char* argv[] = { name, nullptr };
    static std::unique_ptr<QApplication> own = std::make_unique<QApplication>(argc, argv);
    return own.get();
}

}

// The owner is a window of the Windows stand-in, which Qt cannot parent to:
// the dialog is application-modal instead.
extern "C" const char* GetStorageFolder(HWND)
{
    g_folder[0] = '\0';
    if (!application())
        return g_folder;
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return g_folder;
    QByteArray path = QFile::encodeName(dialog.selectedFiles().first());
    if (static_cast<size_t>(path.size()) < sizeof g_folder)
        std::memcpy(g_folder, path.constData(), path.size() + 1);
    return g_folder;
}
