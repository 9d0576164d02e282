#pragma once

// The one QApplication of a test process, made on first use and kept to the
// end. The shared test environment does not reach every test (see
// cmake/kavelin.cmake), so the headless platform is chosen here as well.

#include <QApplication>

#include <cstdlib>

namespace organizer::testing {

inline QApplication& test_application()
{
    static int argc = 1;
    static char name[] = "organizer_tests";
    static char* argv[] = { name, nullptr };
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

}
