#pragma once

// What the main form needs of the desktop beyond its own widgets: a tray
// icon and modal questions. The Qt forms are in qt_form_services.cpp; tests
// answer with fakes, since no tray host or user exists headless.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace organizer {

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    /// Whether the desktop shows tray icons at all.
    virtual bool available() const = 0;
    virtual void show(const QString& tip) = 0;
    virtual void hide() = 0;

    std::function<void()> on_double_click;
    std::function<void(const QPoint&)> on_context_menu;
};

class UserPrompts {
public:
    virtual ~UserPrompts() = default;
    /// A yes/no question with a question icon; true for yes.
    virtual bool ask(const QString& text, const QString& caption) = 0;
    /// An information box.
    virtual void inform(const QString& text, const QString& caption) = 0;
    /// A box with the warning icon: something the user asked for was not done.
    virtual void fail(const QString& text, const QString& caption) = 0;
    /// The import dialog: the files the user chose (several at once), none
    /// when cancelled. filter is a list of "name (patterns)" separated by ";;".
    virtual QStringList chooseImportFiles(const QString& filter) = 0;
};

class QtTrayIcon : public TrayIcon {
public:
    QtTrayIcon();
    ~QtTrayIcon() override;
    bool available() const override;
    void show(const QString& tip) override;
    void hide() override;

private:
    class Icon;
    std::unique_ptr<Icon> m_icon;
};

class QtUserPrompts : public UserPrompts {
public:
    bool ask(const QString& text, const QString& caption) override;
    void inform(const QString& text, const QString& caption) override;
    void fail(const QString& text, const QString& caption) override;
    QStringList chooseImportFiles(const QString& filter) override;
};

}
