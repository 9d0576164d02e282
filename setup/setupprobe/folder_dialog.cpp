#include "setup/setupprobe/setupprobe.h"

#include "desktop/common/display_probe.h"

#include <QApplication>
#include <QFileDialog>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Room for any path this system can open, with its NUL.
char g_folder[PATH_MAX + 1];

// Runs the folder dialog; the chosen folder's path, empty when cancelled.
QByteArray choose_folder()
{
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    // The folder accepted, as the dialog answered at that moment: its list may still fill in the
    // background afterwards and change what it would select.
    QStringList accepted;
    QObject::connect(&dialog, &QFileDialog::filesSelected, &dialog, [&](const QStringList& files) { accepted = files; });
    if (dialog.exec() != QDialog::Accepted || accepted.isEmpty())
        return {};
    return QFile::encodeName(accepted.first());
}

}

// The owner is a window of the Windows stand-in, which Qt cannot parent to:
// the dialog is application-modal instead.
extern "C" const char* GetStorageFolder(HWND)
{
    g_folder[0] = '\0';
    QByteArray path;
    if (QCoreApplication::instance()) {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            path = choose_folder();
    } else if (!kav::desktop::DisplayUsable()) {
        // Qt would end the installer on a display that does not answer.
        std::fputs("setupprobe: no display answers: no storage folder can be chosen\n", stderr);
    } else {
        // The installer is not a Qt program: the dialog's application object
        // is made for the call and ended with it. One kept until the process
        // ends would be destroyed by the exit handlers after Qt's own state,
        // and crash the installer as it exits.
        static int argc = 1;
        static char name[] = "setupprobe";
        static char* argv[] = { name, nullptr };
        QApplication application(argc, argv);
        path = choose_folder();
    }
    if (!path.isEmpty() && static_cast<size_t>(path.size()) < sizeof g_folder)
        std::memcpy(g_folder, path.constData(), path.size() + 1);
    return g_folder;
}
