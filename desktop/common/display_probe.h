#pragma once

// Whether a window can be shown: the desktop tools, the organizer and the
// launcher ask before they make their Qt application, which ends the program
// when its display does not answer.

#include <string>

namespace kav::desktop {

/// True when Qt is told to use a platform that needs no server, or when the
/// display server that the environment names answers: the X server of
/// DISPLAY (a connection is made and closed), the Wayland compositor's socket
/// of WAYLAND_DISPLAY.
bool DisplayUsable();

/// Why DisplayUsable is false, for a message: the display named that does
/// not answer, or that none is named.
std::string DisplayProblem();

}
