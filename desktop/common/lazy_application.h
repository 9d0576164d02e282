#pragma once

// The desktop tools' Qt application, made only when a window is to be shown.
// Header only: the tools link Qt Widgets, the shared push code does not.

#include "desktop/common/display_probe.h"

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <memory>

namespace kav::desktop {

/// The application, made when first needed. It lives in main's scope, so
/// that it ends before the program's exit handlers tear Qt's own state down
/// (an application destroyed after them crashes the program at its exit).
class LazyApplication {
public:
    explicit LazyApplication(char* program)
        : m_argv { program, nullptr }
    {
    }
    LazyApplication(const LazyApplication&) = delete;
    LazyApplication& operator=(const LazyApplication&) = delete;

    /// Null without a display that answers (the caller then reports on stderr).
    QApplication* get()
    {
        if (!m_application && !m_probed) {
            m_probed = true;
            if (!DisplayUsable())
                return nullptr;
            m_application = std::make_unique<QApplication>(m_argc, m_argv);
            // Numbers in files stay in the C locale whatever the user's is.
            std::setlocale(LC_NUMERIC, "C");
        }
        return m_application.get();
    }

private:
    int m_argc = 1;
    char* m_argv[2];
    bool m_probed = false;
    std::unique_ptr<QApplication> m_application;
};

}
