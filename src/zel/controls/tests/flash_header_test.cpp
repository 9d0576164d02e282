/*
 * Checks how the header of a movie file is read, how times are worked out from it and how a movie
 * address becomes a file path. The files are built in memory: BitWriter packs the rectangle,
 * movie_bytes adds the remaining fields and may compress them, and read passes the bytes to the
 * reader through a temporary file. Damaged input has to give a record of zeros and not a
 * half-filled one.
 */
#include "src/zel/controls/flash_header.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

using zel::ax::flash_header;

namespace {

/// Writes values MSB first, n bits each.
class BitWriter {
public:
    void put(std::uint32_t value, unsigned count)
    {
        // A new byte starts after 8 bits, and unused bits at the end stay 0. Writing 15 in 5 bits
        // gives 01111, so the first byte is 0x78 until more bits follow.
        for (unsigned i = count; i-- > 0;) {
            if (m_bit % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1u)
                bytes.back() |= static_cast<std::uint8_t>(0x80u >> (m_bit % 8));
            ++m_bit;
        }
    }
    std::vector<std::uint8_t> bytes;

private:
    unsigned m_bit = 0;
};

// n is the width in bits of each rectangle value and is itself stored in 5 bits, so it can be 31
// at most. Values that do not fit into n bits lose their upper part.
struct Movie {
    unsigned n;
    std::uint32_t x_min, x_max, y_min, y_max;
    std::uint8_t rate;
    std::uint16_t frames;
};

/// A movie file of that header followed by an end tag, stored plain or compressed.
std::vector<std::uint8_t> movie_bytes(const Movie& m, bool compressed, std::uint8_t version = 8)
{
    BitWriter rect;
    rect.put(m.n, 5);
    for (std::uint32_t value : { m.x_min, m.x_max, m.y_min, m.y_max })
        rect.put(value, m.n);
    std::vector<std::uint8_t> body = rect.bytes;
    // The rate has its fraction byte first; 0x80 there is one half, which catches a reader that
    // takes the wrong byte. The frame count is stored low byte first: 300 becomes 0x2C, 0x01.
    body.insert(body.end(), { 0x80, m.rate, static_cast<std::uint8_t>(m.frames & 0xFF),
                                static_cast<std::uint8_t>(m.frames >> 8), 0x00, 0x00 });
    std::vector<std::uint8_t> file { static_cast<std::uint8_t>(compressed ? 'C' : 'F'), 'W', 'S', version };
    // The length is that of the unpacked file in both forms. With n = 15 the rectangle takes 5 + 4
    // * 15 = 65 bits, or 9 bytes, so the body has 15 bytes and the length is 23.
    const auto length = static_cast<std::uint32_t>(8 + body.size());
    for (int i = 0; i < 4; ++i)
        file.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    if (!compressed) {
        file.insert(file.end(), body.begin(), body.end());
        return file;
    }
    // compressBound gives the upper limit for the buffer; compress2 then writes the real size
    // back, and just that many bytes are appended. The first 8 bytes of the file stay unpacked.
    uLongf packed_size = compressBound(static_cast<uLong>(body.size()));
    std::vector<std::uint8_t> packed(packed_size);
    EXPECT_EQ(compress2(packed.data(), &packed_size, body.data(), static_cast<uLong>(body.size()), 9), Z_OK);
    file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
    return file;
}

flash_header read(const std::vector<std::uint8_t>& bytes)
{
    // The temporary file is closed, and with that removed, when the pointer goes out of scope.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    EXPECT_TRUE(file);
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    // Needed between writing and reading the same stream, and puts the reader at the first byte.
    std::rewind(file.get());
    return zel::ax::read_flash_header(file.get());
}

bool is_zero(const flash_header& h)
{
    return h.version == 0 && h.x_max == 0 && h.y_max == 0 && h.frame_rate == 0 && h.frame_count == 0
        && h.compressed == 0;
}

TEST(FlashHeader, PlainAndCompressedMoviesGiveTheSameRecord)
{
    // Covers the ends of the range: n = 0 has no coordinate bits at all, while n = 31 is the
    // widest possible, with 0x7FFFFFFF filling all 31 bits and 65535 filling the frame count.
    const std::vector<Movie> movies {
        { 15, 0, 11000, 0, 8000, 12, 120 },
        { 0, 0, 0, 0, 0, 25, 1 },
        { 31, 1, 0x7FFFFFFF, 3, 0x40000000, 30, 65535 },
        { 13, 100, 6400, 200, 4800, 1, 300 },
    };
    for (const Movie& m : movies) {
        SCOPED_TRACE(testing::Message() << "n = " << m.n);
        const flash_header plain = read(movie_bytes(m, false));
        EXPECT_EQ(plain.version, 8u);
        EXPECT_EQ(plain.x_min, m.x_min);
        EXPECT_EQ(plain.x_max, m.x_max);
        EXPECT_EQ(plain.y_min, m.y_min);
        EXPECT_EQ(plain.y_max, m.y_max);
        EXPECT_EQ(plain.frame_rate, m.rate);
        EXPECT_EQ(plain.frame_count, m.frames);
        EXPECT_EQ(plain.compressed, 0);
        const flash_header packed = read(movie_bytes(m, true));
        EXPECT_EQ(packed.compressed, 1);
        EXPECT_EQ(packed.version, plain.version);
        EXPECT_EQ(packed.x_max, plain.x_max);
        EXPECT_EQ(packed.y_max, plain.y_max);
        EXPECT_EQ(packed.frame_rate, plain.frame_rate);
        EXPECT_EQ(packed.frame_count, plain.frame_count);
        EXPECT_EQ(std::memcmp(packed.raw, plain.raw, 24), 0);
    }
    // With a 15-bit rectangle the rate's integer byte is byte 18 and the count bytes 19 and 20.
    const std::vector<std::uint8_t> bytes = movie_bytes(movies[0], false);
    // The 8 fixed bytes and the 9 of the rectangle put the fraction at byte 17, just before these.
    EXPECT_EQ(bytes[18], 12);
    EXPECT_EQ(bytes[19] + 256 * bytes[20], 120);
}

TEST(FlashHeader, ShortFilesAndJunkGiveAZeroRecord)
{
    const std::vector<std::uint8_t> whole = movie_bytes({ 15, 0, 11000, 0, 8000, 12, 120 }, false);
    const std::vector<std::uint8_t> packed = movie_bytes({ 15, 0, 11000, 0, 8000, 12, 120 }, true);
    // The whole file has 23 bytes, so cutting at 20 goes right through the frame count. The packed
    // one keeps 4 bytes of its stream. Then come a compressed mark with no valid stream behind it,
    // a wrong first letter and plain text.
    const std::vector<std::vector<std::uint8_t>> inputs {
        {},
        { 'F', 'W', 'S', 8 },
        std::vector<std::uint8_t>(whole.begin(), whole.begin() + 20),
        std::vector<std::uint8_t>(packed.begin(), packed.begin() + 12),
        { 'C', 'W', 'S', 8, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 },
        { 'G', 'W', 'S', 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
        { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!', '!', '!' },
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "input " << i);
        EXPECT_TRUE(is_zero(read(inputs[i])));
    }
    EXPECT_TRUE(is_zero(zel::ax::read_flash_header(nullptr)));
}

TEST(FlashHeader, TimesComeFromTheRateAndTheFrameCount)
{
    flash_header header;
    header.frame_rate = 12;
    header.frame_count = 120;
    // 120 frames at 12 a second last 10 seconds, in milliseconds. Frames are rounded to the
    // nearest: 2541 ms is 30.49 frames and gives 30, 2542 ms is 30.50 and gives 31.
    EXPECT_EQ(zel::ax::flash_duration(header), 10000);
    EXPECT_EQ(zel::ax::flash_frame_at(header, 2500), 30);
    EXPECT_EQ(zel::ax::flash_frame_at(header, 2541), 30);
    EXPECT_EQ(zel::ax::flash_frame_at(header, 2542), 31);
    // A rate of 0 must not be divided by: the duration is then the bare frame count, and the frame
    // is 0.
    header.frame_rate = 0;
    EXPECT_EQ(zel::ax::flash_duration(header), 120);
    EXPECT_EQ(zel::ax::flash_frame_at(header, 2500), 0);
}

TEST(FlashHeader, LocalPathsOfMovieAddresses)
{
    struct Case {
        const wchar_t* given;
        const wchar_t* file;
    };
    // The prefix is removed only if a path with a leading slash follows it. An address with a host
    // or with nothing after the prefix comes back unchanged, as do other schemes and relative
    // names.
    for (const Case& c : { Case { L"file:///home/user/movie.swf", L"/home/user/movie.swf" },
             Case { L"/home/user/movie.swf", L"/home/user/movie.swf" },
             Case { L"file://host/movie.swf", L"file://host/movie.swf" }, Case { L"file://", L"file://" },
             Case { L"http://host/movie.swf", L"http://host/movie.swf" }, Case { L"movie.swf", L"movie.swf" } }) {
        SCOPED_TRACE(testing::Message() << std::string(c.given, c.given + std::wcslen(c.given)));
        EXPECT_EQ(zel::ax::flash_file_path(c.given), c.file);
    }
}

}
