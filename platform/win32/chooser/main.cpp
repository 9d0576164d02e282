// kav_chooser: shows one file dialog and prints the chosen path on standard
// output. Exit status 0 when something was chosen, 1 when cancelled, 2 for
// wrong arguments.
//   kav_chooser save <folder> <proposed name> <title> [confirm]
//   kav_chooser open <folder> <title> [files [<name filter>...]]   (a name filter: "Modules (*.kav)")
//   kav_chooser message <caption> <text> [error | warning]   (a box with OK; status 0)
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    if (std::strcmp(argv[1], "message") == 0) {
        QApplication application(argc, argv);
        const QString caption = QString::fromUtf8(argv[2]);
        const QString text = QString::fromUtf8(argv[3]);
        if (argc > 4 && std::strcmp(argv[4], "error") == 0)
            QMessageBox::critical(nullptr, caption, text);
        else if (argc > 4 && std::strcmp(argv[4], "warning") == 0)
            QMessageBox::warning(nullptr, caption, text);
        else
            QMessageBox::information(nullptr, caption, text);
        return 0;
    }
    const bool save = std::strcmp(argv[1], "save") == 0;
    if (!save && std::strcmp(argv[1], "open") != 0)
        return 2;
    if (save && argc < 5)
        return 2;
    QApplication application(argc, argv);
    QFileDialog dialog;
    dialog.setDirectory(QString::fromUtf8(argv[2]));
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(QString::fromUtf8(argv[3]));
        dialog.setWindowTitle(QString::fromUtf8(argv[4]));
        if (argc < 6 || std::strcmp(argv[5], "confirm") != 0)
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        const bool files = argc > 4 && std::strcmp(argv[4], "files") == 0;
        dialog.setFileMode(files ? QFileDialog::ExistingFile : QFileDialog::Directory);
        dialog.setWindowTitle(QString::fromUtf8(argv[3]));
        QStringList filters;
        for (int i = 5; files && i < argc; ++i)
            filters.push_back(QString::fromUtf8(argv[i]));
        if (!filters.isEmpty())
            dialog.setNameFilters(filters);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return 1;
    std::printf("%s\n", dialog.selectedFiles().front().toUtf8().constData());
    return 0;
}
