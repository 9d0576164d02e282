#pragma once

// Media files for tests (content/writers/media_files.h) and a memory source
// filter to play them from.

#include "content/writers/media_files.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"
#include "platform/win32/tests/message_pump.h"
#include "platform/win32/windows.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dshow::fixtures {

/// A source filter with one output pin "Output" that offers the bytes as
/// MEDIATYPE_Stream with the subtype and serves IAsyncReader.
com::ComPtr<IBaseFilter> memory_source(std::vector<uint8_t> bytes, const GUID& subtype);

/// A memory source whose bytes can be exchanged under its pin, as a source
/// that opens another file in place does; exchange only while filter is held.
struct ExchangeableSource {
    com::ComPtr<IBaseFilter> filter;
    std::function<void(std::vector<uint8_t>)> exchange;
};
ExchangeableSource exchangeable_source(std::vector<uint8_t> bytes, const GUID& subtype);

using win32_test::pump_until;

/// A window's pixel at (x, y), read through BitBlt from its DC, as 0xRRGGBB.
uint32_t window_pixel(HWND window, int x, int y);

/// Runs the ffmpeg tool (scripts/setup.sh installs it) with the arguments,
/// quietly, overwriting its outputs; its messages go to a file in the
/// folder. False, with those messages as a test failure, when it fails.
bool ffmpeg(const std::filesystem::path& folder, std::vector<std::string> arguments);

}
