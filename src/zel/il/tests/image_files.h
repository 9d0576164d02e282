#pragma once

// Pictures written by libpng and libjpeg for the decoder tests, and decodes
// of them by the libraries' own simple interfaces to compare against.

#include <cstdint>
#include <memory>
#include <vector>

namespace kav {
class Stream;
}

namespace zel::test {

using bytes = std::vector<std::uint8_t>;

struct png_options {
    int color_type = 2; ///< PNG_COLOR_TYPE_*
    int bit_depth = 8;
    bool interlaced = false;
    bool transparency = false; ///< a tRNS chunk
    double gamma = 0;          ///< a gAMA chunk when not 0
    bool srgb = false;         ///< an sRGB chunk
};

/// A width x height PNG of varied samples (seeded by seed).
bytes make_png(int width, int height, const png_options& options, unsigned seed = 1);

/// The picture decoded by libpng's simplified interface into 8-bit samples of
/// the given PNG_FORMAT_* (rows packed, no padding); empty when it fails.
bytes simple_png_decode(const bytes& file, unsigned format);

struct jpeg_options {
    int color_space = 2;     ///< J_COLOR_SPACE of the input samples: 1 grey, 2 RGB, 4 CMYK
    int file_color_space = 0; ///< stored colour space, 0 for the library's default
    bool progressive = false;
    bool adobe_marker = true;
    int quality = 90;
    int components = 0; ///< per pixel; 0 for as many as the colour space has
};

/// A JPEG of the given samples (components per pixel as the colour space has).
bytes make_jpeg(int width, int height, const bytes& samples, const jpeg_options& options);
/// Varied samples for a JPEG: smooth enough to compress, different in every pixel.
bytes jpeg_samples(int width, int height, int components, unsigned seed = 1);

/// The picture decoded by libjpeg straight from memory into the given
/// out_color_space (rows packed); the size is returned through width, height.
bytes direct_jpeg_decode(const bytes& file, int out_color_space, int& width, int& height);

/// A memory stream holding the bytes, read position at the start.
std::shared_ptr<kav::Stream> stream_of(const bytes& data);

}
