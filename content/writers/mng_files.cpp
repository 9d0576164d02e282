/*
 * Builds PNG, MNG and JNG files in memory as byte vectors. The callers fill a chunk's body with
 * big-endian words and hand it to chunk, which adds the length, name and CRC, and the results are
 * joined after an eight-byte signature. The PNG chunks serve both as a file of their own and as
 * the frames of an MNG, while a JNG carries a JPEG made by libjpeg. Nothing is shared between
 * calls, so equal arguments give equal files with the same libraries.
 */
#include "content/writers/mng_files.h"

#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>
#include <stdexcept>

namespace mng_test {

namespace {

void put32(bytes& out, std::uint32_t value)
{
    // The cast keeps the low eight bits, so the highest byte goes out first: 0x01020304 becomes 01
    // 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

bytes compress(const bytes& raw)
{
    // compressBound gives the worst case, so the buffer cannot be too small. zlib then overwrites
    // size with the length really used, and the resize below cuts the rest off.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    bytes out(size);
    if (::compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("zlib failed");
    out.resize(size);
    return out;
}

// Needs three samples a pixel, since the row stride and the colour space are fixed to RGB.
bytes jpeg_of(const picture& picture, int quality)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr error {};
    // The standard handler prints a fatal error and exits the process, so no call below has an
    // error to check.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes libjpeg allocate and grow the memory itself; it stays the
    // caller's to free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = picture.width;
    cinfo.image_height = picture.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so it has to be set before this call, and the
    // quality after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPLE*>(picture.samples.data() + std::size_t(cinfo.next_scanline) * picture.width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // buffer and size are final only once jpeg_finish_compress has run.
    bytes out(buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&cinfo);
    return out;
}

}

picture make_picture(std::uint32_t width, std::uint32_t height, int channels, unsigned seed)
{
    // At least three channels are needed, as red, green and blue are written for each pixel.
    picture p { width, height, channels, {} };
    p.samples.resize(std::size_t(width) * height * channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = p.samples.data() + (std::size_t(y) * width + x) * channels;
            // Smooth gradients, so a JPEG of it stays close to the samples.
            px[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            px[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            // The product wraps at 256, so blue tells the seeds 0 to 31 apart: seed 7 gives 280 -
            // 256 = 24.
            px[2] = static_cast<std::uint8_t>(seed * 40);
            if (channels == 4)
                px[3] = static_cast<std::uint8_t>(255 - seed * 30 - x);
        }
    }
    return p;
}

// The name must have four characters, as the CRC reads exactly four. The length counts the data
// alone, and the CRC covers name and data but not the length; an empty chunk is thus 12 bytes.
bytes chunk(const std::string& name, const bytes& data)
{
    bytes out;
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(name.data()), 4);
    // An empty vector may give a null pointer, for which crc32 returns its starting value and
    // would lose the CRC of the name.
    if (!data.empty())
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    put32(out, static_cast<std::uint32_t>(crc));
    return out;
}

bytes png_chunks(const picture& picture)
{
    bytes header;
    put32(header, picture.width);
    put32(header, picture.height);
    // Bit depth 8, colour type 6 for RGBA or 2 for RGB, then the standard compression and
    // filtering, not interlaced.
    header.insert(header.end(), { 8, static_cast<std::uint8_t>(picture.channels == 4 ? 6 : 2), 0, 0, 0 });
    bytes raw;
    const std::size_t row = std::size_t(picture.width) * picture.channels;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        // Each row starts with its filter type, 0 for unfiltered, so a 2 x 2 RGB picture gives 2 *
        // (1 + 6) = 14 bytes to compress.
        raw.push_back(0);
        raw.insert(raw.end(), picture.samples.begin() + y * row, picture.samples.begin() + (y + 1) * row);
    }
    bytes out = chunk("IHDR", header);
    bytes data = chunk("IDAT", compress(raw));
    out.insert(out.end(), data.begin(), data.end());
    bytes end = chunk("IEND", {});
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

bytes png_file(const picture& picture)
{
    bytes out = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    bytes chunks = png_chunks(picture);
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// Needs at least one picture, whose size becomes that of the whole animation.
bytes mng_file(const std::vector<picture>& frames, const mng_options& options)
{
    bytes out = { 0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    bytes header;
    put32(header, frames.front().width);
    put32(header, frames.front().height);
    put32(header, options.ticks_per_second);
    put32(header, 0); // layers: unspecified
    // A declared count is written as given, even when it differs from the number of pictures.
    put32(header, options.declared_frames ? options.declared_frames : static_cast<std::uint32_t>(frames.size()));
    put32(header, 0); // play time: unspecified
    put32(header, 0); // simplicity: unspecified
    bytes mhdr = chunk("MHDR", header);
    out.insert(out.end(), mhdr.begin(), mhdr.end());
    if (options.loop) {
        // Action 3 repeats the sequence; the delay before a repeat is 0, and 0x7FFFFFFF stands for
        // no limit.
        bytes term = { 3, 0 };
        put32(term, 0);
        put32(term, 0x7FFFFFFF);
        bytes c = chunk("TERM", term);
        out.insert(out.end(), c.begin(), c.end());
    }
    if (options.zero_delay) {
        // Framing mode 1, no name, the interframe delay changed to 0 for good.
        bytes fram = { 1, 0, 2, 0, 0, 0 };
        put32(fram, 0);
        bytes c = chunk("FRAM", fram);
        out.insert(out.end(), c.begin(), c.end());
    }
    if (options.inner_loop) {
        // Nest level 0, which the ENDL after the last picture must repeat to close this loop.
        bytes loop = { 0 };
        put32(loop, 0x7FFFFFFF);
        bytes c = chunk("LOOP", loop);
        out.insert(out.end(), c.begin(), c.end());
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const picture& frame = frames[i];
        bytes c = chunk("FRAM", {}); // a new frame in the current framing mode
        out.insert(out.end(), c.begin(), c.end());
        // The same empty FRAM twice in a row leaves a frame with no picture in it. The default of
        // -1 matches no index.
        if (options.empty_frame_before == static_cast<int>(i))
            out.insert(out.end(), c.begin(), c.end());
        c = png_chunks(frame);
        out.insert(out.end(), c.begin(), c.end());
    }
    if (options.inner_loop) {
        bytes c = chunk("ENDL", { 0 });
        out.insert(out.end(), c.begin(), c.end());
    }
    bytes end = chunk("MEND", {});
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// Needs an RGB picture, as jpeg_of does.
bytes jng_file(const picture& picture, int quality)
{
    bytes out = { 0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    bytes header;
    put32(header, picture.width);
    put32(header, picture.height);
    header.insert(header.end(), { 10, 8, 8, 0, 0, 0, 0, 0 }); // colour, 8-bit baseline JPEG, no alpha
    bytes c = chunk("JHDR", header);
    out.insert(out.end(), c.begin(), c.end());
    c = chunk("JDAT", jpeg_of(picture, quality));
    out.insert(out.end(), c.begin(), c.end());
    c = chunk("IEND", {});
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

std::uint32_t be32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the
    // sign of an int.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}
