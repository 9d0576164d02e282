#pragma once

// The one QApplication of a test process, made on first use and kept to the
// end: destroying it among the exit handlers would run Qt's clean-up after
// libraries it needs are gone. The shared test environment does not reach
// every test (see cmake/kavelin.cmake), so the headless platform is chosen
// here as well.

#include <QApplication>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace organizer::testing {

inline QApplication& test_application()
{
    static int argc = 1;
    static char name[] = "organizer_tests";
    static char* argv[] = { name, nullptr };
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* application = [] {
        auto* made = new QApplication(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *application;
}

}
