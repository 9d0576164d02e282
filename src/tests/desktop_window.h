#pragma once

// For tests that run a GUI program on an X server with a window manager
// (the "_x11" test entries): closing the program's window as a user would.

#include <string>

#include <sys/types.h>

namespace kav::testing {

/// True when the test runs on an X server.
bool on_x_server();

/// The first visible window of process pid; 0 when it shows none.
unsigned long visible_window_of(pid_t pid);

/// Waits (at most seconds) for a visible window of process pid, activates it
/// and presses Escape in it, as a user dismissing a dialog or message box
/// does, again while the window stays (a busy machine may lose a key). True
/// once a window was dismissed and the process shows none any more.
bool press_escape_in_window_of(pid_t pid, int seconds = 30);

/// The same for the first visible window titled exactly title, whichever
/// process shows it, pressing key (an xdotool key name: "Return", "Escape").
bool press_key_in_window_titled(const std::string& title, const std::string& key, int seconds = 30);

}
