/*
 * Puts Qt's tray icon, message boxes and file dialog behind the organizer's form services. Tray
 * events reach the owner through two callbacks, while the prompts block until the user answers.
 */
#include "organizer/form_services.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QMessageBox>
#include <QStyle>
#include <QSystemTrayIcon>

namespace organizer {

class QtTrayIcon::Icon : public QSystemTrayIcon {
public:
    using QSystemTrayIcon::QSystemTrayIcon;
};

QtTrayIcon::QtTrayIcon()
    : m_icon(std::make_unique<Icon>(QApplication::style()->standardIcon(QStyle::SP_DesktopIcon)))
{
    // The lambda holds this, which is sound because the icon that sends the signal is owned by
    // this object. The callbacks are tested at each event, so they may be set after construction
    // or left empty.
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick && on_double_click)
            on_double_click();
        if (reason == QSystemTrayIcon::Context && on_context_menu)
            on_context_menu(QCursor::pos());
    });
}

// Defaulted here, where Icon is a complete type, as unique_ptr needs for deleting it.
QtTrayIcon::~QtTrayIcon() = default;

bool QtTrayIcon::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayIcon::show(const QString& tip)
{
    m_icon->setToolTip(tip);
    m_icon->show();
}

void QtTrayIcon::hide()
{
    m_icon->hide();
}

bool QtUserPrompts::ask(const QString& text, const QString& caption)
{
    return QMessageBox::question(nullptr, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void QtUserPrompts::inform(const QString& text, const QString& caption)
{
    QMessageBox::information(nullptr, caption, text);
}

void QtUserPrompts::fail(const QString& text, const QString& caption)
{
    QMessageBox::warning(nullptr, caption, text);
}

}

namespace organizer {

QStringList QtUserPrompts::chooseImportFiles(const QString& filter)
{
    // Several existing files may be picked; cancelling gives an empty list.
    QFileDialog dialog(nullptr);
    dialog.setObjectName("Import_Module_Dlg");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(filter);
    dialog.setSizeGripEnabled(true);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

}
