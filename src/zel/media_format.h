#pragma once

#include <cstdint>

namespace zel {

/// The shape of an audio stream's PCM, as stream implementations fill it.
struct audio_format {
    std::uint32_t size = 24;
    /// 1 once the format is known, 0 before.
    std::uint32_t kind = 0;
    /// 1 in every stream's record.
    std::uint32_t format_tag = 0;
    std::uint32_t channels = 0;
    std::uint32_t samples_per_sec = 0;
    std::uint32_t bits_per_sample = 0;
};
static_assert(sizeof(audio_format) == 24);

/// The shape of a video stream's frames.
struct video_format {
    std::uint32_t size = 28;
    /// 2 once the format is known, 0 before.
    std::uint32_t kind = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t reserved2 = 0;
    /// The frames' bimage_type: bimage_x8r8g8b8 or bimage_r8g8b8; 0 before the format is known.
    std::uint32_t pixel_type = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
static_assert(sizeof(video_format) == 28);

}
