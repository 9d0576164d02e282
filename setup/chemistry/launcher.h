#pragma once

// The content-disc launcher: ends players still running, checks that the
// installation beside it is complete, refreshes the player's copy from the
// files kept beside it and starts the player on the product's module.
//
// Layout below the launcher's folder L (the folder of its executable):
//   L/chemistry.ini                      settings: [index] module=<name>
//   L/player.dat                         the player, copied to P/kavplayer
//   L/Plugins/{file,depot,kav_scorm_rte}.plg   the player's plug-ins
//   L/data/db/ui-module/ui.default.zip   the interface module; must exist
//   L/data/db/x-kav-module/<name>.zip    the product's module; must exist
//   P = L/player/                        the player folder, which the
//                                        installation already fills

#include <string>

namespace chemistry {

/// The whole run; the exit status is 1 when the installation is incomplete
/// (after its message), 0 otherwise.
int run();

/// Ends the players started from player_folder (ending in '/'): every
/// process of this user whose program is player_folder + "kavplayer" (also
/// when that file has been replaced since). Each is asked to end, and killed
/// when it has not after a short wait. Players started from anywhere else
/// are left alone. Returns once all of them are gone.
void end_running_players(const std::wstring& player_folder);

/// The ini value of section and key (at most 99 characters), empty when the
/// file, section or key is missing.
std::string ReadIniString(const std::wstring& ini_path, const std::string& section, const std::string& key);

/// L, with its trailing '/'.
std::wstring launcher_folder();

}
