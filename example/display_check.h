#pragma once

#include <string>

namespace player {

/// Why the player's window would be seen nowhere, for the user: empty when a
/// display shows it, or when the video driver in use is the one that
/// SDL_VIDEODRIVER asks for (off-screen play, as tests and scripts ask).
std::string display_problem();

}
