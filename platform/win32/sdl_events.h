#pragma once

// The entry point of window-system events: every SDL event the message loop
// takes from SDL goes through handle_sdl_event, which turns it into messages
// for the window under it (input, activation, size, close, paint). Tests
// inject input here, or push events into SDL's own queue.

#include "platform/win32/wintypes.h"

#include <SDL2/SDL_events.h>

#include <cstdint>
#include <vector>

namespace win32 {

/// Translates one event as the message loop does.
KAV_EXPORT void handle_sdl_event(const SDL_Event& event);

/// SDL's identifier of the window behind a top-level window; 0 for others.
KAV_EXPORT std::uint32_t sdl_window_id(HWND window);

/// What the SDL window behind a top-level window shows of its backing store
/// (0x00RRGGBB, top-down rows); false when it has shown none, or while another
/// GL context (a device's) draws the window.
KAV_EXPORT bool shown_picture(HWND window, std::vector<std::uint32_t>& pixels, int& width, int& height);

}
