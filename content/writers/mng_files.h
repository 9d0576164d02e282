#pragma once

// MNG, JNG and PNG files for the example content's tools and the decoder
// tests, written chunk by chunk with zlib and CRCs, so that broken and hostile
// forms can be made as easily as good ones.

#include <cstdint>
#include <string>
#include <vector>

namespace mng_test {

using bytes = std::vector<std::uint8_t>;

/// One picture: width x height pixels of 3 (RGB) or 4 (RGBA) samples, rows packed.
struct picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 3;
    bytes samples;
};

/// A picture of varied samples, different for every seed.
picture make_picture(std::uint32_t width, std::uint32_t height, int channels, unsigned seed);

/// A chunk: length, name, data and CRC.
bytes chunk(const std::string& name, const bytes& data);
/// The IHDR, IDAT and IEND chunks of a picture (8-bit RGB or RGBA).
bytes png_chunks(const picture& picture);
/// A whole PNG file.
bytes png_file(const picture& picture);

struct mng_options {
    std::uint32_t declared_frames = 0; ///< 0: the number of pictures
    bool loop = false;                 ///< a TERM chunk that repeats the animation for ever
    std::uint32_t ticks_per_second = 100;
    bool inner_loop = false;           ///< the frames inside a LOOP of 2^31 - 1 iterations
    bool zero_delay = false;           ///< frames follow each other without delay
    int empty_frame_before = -1; ///< a frame that draws nothing before the picture of this index
};
/// An MNG whose frames are the pictures, in order, each a whole embedded PNG.
bytes mng_file(const std::vector<picture>& frames, const mng_options& options = {});

/// A JNG holding a baseline JPEG (RGB, no alpha) of the picture.
bytes jng_file(const picture& picture, int quality);

/// Big-endian words, for reading chunks back in tests.
std::uint32_t be32(const std::uint8_t* p);

}
