#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zel::ax {

/// What a Flash movie's header says: format version, frame rectangle in
/// twips, the integer part of the frame rate and the frame count. All zero
/// for a file that is not a movie or is too short to hold its header.
struct flash_header {
    std::uint32_t version = 0;
    std::uint32_t x_min = 0;
    std::uint32_t x_max = 0;
    std::uint32_t y_min = 0;
    std::uint32_t y_max = 0;
    std::uint32_t frame_rate = 0;
    std::uint32_t frame_count = 0;
    /// 1 when a compressed header was inflated.
    std::uint8_t compressed = 0;
    /// The first 32 bytes of the uncompressed header.
    std::uint8_t raw[32] {};
};

/// Reads the header of the movie file open at its start. A compressed movie
/// ("CWS") has its header inflated; nothing past the file's end is read.
KAV_EXPORT flash_header read_flash_header(std::FILE* file);

/// The local file a movie path names: "file://" followed by an absolute path
/// names that path; any other path is taken as it is.
KAV_EXPORT std::wstring flash_file_path(const std::wstring& path);

/// The movie's length in milliseconds: the frame count at rate 0.
KAV_EXPORT long flash_duration(const flash_header& header);
/// The frame at a position in milliseconds, rounded to the nearest.
KAV_EXPORT long flash_frame_at(const flash_header& header, long milliseconds);

}
