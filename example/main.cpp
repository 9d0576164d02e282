// The player program: the application object runs on its own thread; the
// entry waits for it. SIGTERM and SIGINT close the main window, as a session
// asking the program to end would.

#include "example/display_check.h"
#include "example/open_argument.h"
#include "example/win32_application.h"

#include "platform/win32/process.h"
#include "platform/win32/winuser.h"
#include "src/rtl/thread_of_control_mng.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    // Arguments the player does not take are answered before anything starts.
    switch (player::classify_arguments(std::vector<std::string>(argv + 1, argv + argc))) {
    case player::Arguments::Help:
        std::fputs(player::usage_text(), stdout);
        return 0;
    case player::Arguments::Unknown: {
        const std::string text = std::string("Аргумент ") + argv[1] + " не понят: модуль открывается так:\n"
            + player::usage_text();
        MessageBoxA(nullptr, text.c_str(), "kav palyer", MB_OK | MB_ICONERROR);
        return 2;
    }
    case player::Arguments::Play:
        break;
    }
    // A window on no display would leave the player running unseen.
    if (const std::string problem = player::display_problem(); !problem.empty()) {
        MessageBoxA(nullptr, problem.c_str(), "kav palyer", MB_OK | MB_ICONERROR);
        return 1;
    }

    // Blocked before any thread starts, so that only the watcher below takes them.
    sigset_t quit_signals;
    sigemptyset(&quit_signals);
    sigaddset(&quit_signals, SIGTERM);
    sigaddset(&quit_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

    auto application = std::make_shared<player::win32_Application>(GetCommandLineW());
    kav::ThreadOfControl::start(application, true);

    std::atomic<bool> ended { false };
    std::thread watcher([&] {
        bool asked = false;
        const timespec poll { 0, 100'000'000 };
        while (!ended.load()) {
            if (sigtimedwait(&quit_signals, nullptr, &poll) > 0)
                asked = true;
            // Asked again every pass: a start-up still running reads its pump only afterwards.
            if (asked)
                application->request_quit();
        }
    });

    if (std::shared_ptr<kav::ThreadOfControl> running = kav::get_ThreadOfControlMng().get(application->name()))
        running->wait_for_complete();
    ended = true;
    watcher.join();
    kav::get_ThreadOfControlMng().terminate_all();
    // A start-up that failed ends the program with a status scripts can tell apart.
    return application->started() ? 0 : 1;
}
