#pragma once

// The player's settings: ".\kavPlayer.ini" in the current folder (else the
// one beside the program) and the sound volume in the registry.

#include "src/zel/render_device.h"

#include <optional>
#include <string>

namespace sm {
class smISoundManager;
}

namespace player {

struct PlayerSettings {
    /// The display mode for the render manager; its window is set by the caller.
    zel::DeviceMode mode;
    /// [audio] driver, handed to the sound manager.
    std::wstring audio_driver;
    /// [ui] module, the interface module's identifier (without "kav-module://"), UTF-8.
    std::string ui_module;
};

/// The leading decimal number of the text when it is greater than 0, else the fallback.
long settings_number(const char* text, long fallback);

/// Reads the settings from ".\kavPlayer.ini", or when the current folder has none, from kavPlayer.ini
/// beside the program; a missing file or key gives the defaults
/// (1024 by 768, 32 bits, 72 Hz, windowed, "Direct3D8", "DirectSound8", "ui-module:ui.default").
PlayerSettings read_settings();

/// The value "volume" of the player's registry key, parsed as a number; 50.0 for a text
/// that is no number. Nothing when the key or value is missing, not text, or 64
/// bytes or longer.
std::optional<double> read_volume();
/// Stores the volume as text ("%f" in the C locale) under the player's key, creating it.
void write_volume(double volume);

/// Restores the sound manager's volume from the registry (when stored).
void restore_volume(sm::smISoundManager& sound);
/// Saves the sound manager's volume into the registry.
void save_volume(sm::smISoundManager& sound);

}
