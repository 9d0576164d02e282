/*
 * Turns pictures into FLIC bytes in layers that are called from the inside out. An encoder makes a
 * Chunk from one Image, or from the previous and the new one; frame_bytes joins chunks into a
 * frame, file_bytes joins frames into a file, and BufferFile serves those bytes through the ifile
 * interface. zlib_chunk can wrap a finished chunk, and sparse_data has to go through sparse_chunk
 * to become one. Multi-byte numbers are little-endian. The encoders are free functions without
 * state, except PixelLz, which carries its picture, turn counter and statistics from one encode
 * call to the next.
 */
#pragma once

// Writes FLIC files for the tests and the benchmark: the header, frames of
// chunks, and an encoder for each chunk type from frames of ARGB pixels. Also
// an ifile over bytes held in memory.

#include "yarro3d/render/file.h"

#include <lzo/lzo1x.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace flic_files {

using Bytes = std::vector<uint8_t>;
/// width x height ARGB pixels, rows top to bottom.
using Image = std::vector<uint32_t>;

// Takes 32 bits but stores the low 16, low byte first, so 0x1234 becomes 34 12 in hex. Callers
// rely on the cut to pass negative counts already cast to 16 bits.
inline void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline void append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// Keeps the top 5, 6 and 5 bits of red, green and blue and drops alpha: 0xFFFF0000 becomes 0xF800.
inline uint16_t pack565(uint32_t c)
{
    return static_cast<uint16_t>((c >> 19 & 31u) << 11 | (c >> 10 & 63u) << 5 | (c >> 3 & 31u));
}

// The low bits lost in packing come back as zeros and are not filled from the high ones, so white
// 0xFFFF expands to 0xFFF8FCF8. An expected picture built with this must use the same rule as the
// pixels it is compared with.
inline uint32_t expand565(uint16_t w, uint32_t alpha = 0xFF)
{
    return alpha << 24 | ((w >> 11 & 31u) << 3) << 16 | ((w >> 5 & 63u) << 2) << 8 | (w & 31u) << 3;
}

/// A pixel in the file's own form: 2 (R5G6B5), 3 (B, G, R) or 4 (B, G, R, A) bytes.
inline void put_pixel(Bytes& b, uint32_t c, int bytes_per_pixel)
{
    if (bytes_per_pixel == 2) {
        put16(b, pack565(c));
        return;
    }
    // Pushing from the low byte up turns an ARGB value into B, G, R order, with alpha last when
    // there is a fourth byte.
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c >> 16));
    if (bytes_per_pixel == 4)
        b.push_back(static_cast<uint8_t>(c >> 24));
}

// The payload without its size and type; chunk_bytes adds those, so an encoder never has to know
// its final length in advance.
struct Chunk {
    uint16_t type = 0;
    Bytes data;
};

inline Bytes chunk_bytes(const Chunk& c)
{
    Bytes out;
    // The stored size counts its own 4 bytes and the 2 of the type: 10 bytes of data give 16.
    put32(out, static_cast<uint32_t>(c.data.size() + 6));
    put16(out, c.type);
    append(out, c.data);
    return out;
}

inline Bytes frame_bytes(const std::vector<Chunk>& chunks, uint16_t type = 0xF1FA)
{
    // The body is built first because the size at the front of the frame depends on it.
    Bytes body;
    for (const Chunk& c : chunks)
        append(body, chunk_bytes(c));
    Bytes out;
    put32(out, static_cast<uint32_t>(body.size() + 16));
    put16(out, type);
    put16(out, static_cast<uint32_t>(chunks.size()));
    // Size, type and count fill 8 bytes; zeros pad the frame header to the 16 that were added to
    // the size above. An empty chunk list gives a bare 16-byte frame.
    out.resize(16, 0);
    append(out, body);
    return out;
}

// The defaults describe a small 32-bit picture, so a test sets just the fields it cares about. The
// type also decides how file_bytes lays out the speed and whether it writes the first frame's
// offset.
struct Header {
    uint16_t type = 0xAF12;
    int width = 8;
    int height = 4;
    int depth = 32;
    uint32_t speed = 100;
    bool key = false;
    uint8_t key_rgb[3] {};
};

/// A whole file: the header (first frame at 128), then the frames.
inline Bytes file_bytes(const Header& h, const std::vector<Bytes>& frames)
{
    Bytes out(128, 0);
    Bytes body;
    for (const Bytes& f : frames)
        append(body, f);
    // These overwrite bytes of the zeroed header in place, unlike put16 and put32, which append.
    // Fields that are not written stay zero.
    const auto at16 = [&](size_t at, uint32_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    const auto at32 = [&](size_t at, uint32_t v) {
        at16(at, v & 0xFFFF);
        at16(at + 2, v >> 16);
    };
    // The total includes the 128 header bytes. The frame count below is the number of entries in
    // frames, so each entry passed in is counted, whatever it holds.
    at32(0, static_cast<uint32_t>(128 + body.size()));
    at16(4, h.type);
    at16(6, static_cast<uint32_t>(frames.size()));
    at16(8, static_cast<uint32_t>(h.width));
    at16(10, static_cast<uint32_t>(h.height));
    at16(12, static_cast<uint32_t>(h.depth));
    // Type 0xAF11 keeps a 16-bit speed at offset 16, the other types a 32-bit one.
    if (h.type == 0xAF11)
        at16(16, h.speed);
    else
        at32(16, h.speed);
    // For 0xAF11 the offset field at 80 stays zero, though the frames still start at 128.
    if (h.type != 0xAF11)
        at32(80, 128);
    out[108] = h.key ? 1 : 0;
    std::memcpy(&out[109], h.key_rgb, 3);
    append(out, body);
    return out;
}

// --- chunk encoders ---------------------------------------------------------------

/// Chunk 4 (8-bit values) or 11 (6-bit values) setting entries first.. of the palette.
inline Chunk palette_chunk(const std::vector<uint32_t>& colours, int first, bool six_bit)
{
    Chunk c { static_cast<uint16_t>(six_bit ? 11 : 4), {} };
    // One packet holds the whole change: the number of entries to skip, the number of entries set,
    // then the R, G, B bytes.
    put16(c.data, 1);
    c.data.push_back(static_cast<uint8_t>(first));
    // A byte can't hold 256, so a full palette is written as count 0.
    c.data.push_back(static_cast<uint8_t>(colours.size() == 256 ? 0 : colours.size()));
    for (uint32_t rgb : colours)
        for (int shift : { 16, 8, 0 })
            c.data.push_back(static_cast<uint8_t>(((rgb >> shift) & 0xFF) >> (six_bit ? 2 : 0)));
    return c;
}

/// Chunk 16 or 26: the rows in the file's pixel form (bytes_per_pixel 1: indexes).
inline Chunk raw_chunk(const Image& image, int bytes_per_pixel, uint16_t type = 16)
{
    Chunk c { type, {} };
    for (uint32_t p : image) {
        // Images for 8-bit frames carry the palette index in the low byte of each value; the upper
        // bits are ignored.
        if (bytes_per_pixel == 1)
            c.data.push_back(static_cast<uint8_t>(p));
        else
            put_pixel(c.data, p, bytes_per_pixel);
    }
    return c;
}

/// Runs of one row split into literal and repeated packets of at most limit.
template<typename Emit>
void row_runs(const uint32_t* row, int width, int limit, Emit emit)
{
    // Emit gets the start, the length and whether the run repeats. The calls cover the row from
    // left to right without gaps, since both kinds of run are at least one pixel long.
    int x = 0;
    while (x < width) {
        int same = 1;
        while (x + same < width && same < limit && row[x + same] == row[x])
            ++same;
        // Two equal pixels stay in a literal; a repeat starts at three.
        if (same >= 3) {
            emit(x, same, true);
            x += same;
            continue;
        }
        // The literal stops just before three equal pixels so that the next turn can emit them as
        // a repeat. For A A B B B it takes the two A's, then the repeat takes the three B's.
        int literal = 1;
        while (x + literal < width && literal < limit
               && !(x + literal + 2 < width && row[x + literal] == row[x + literal + 1]
                    && row[x + literal] == row[x + literal + 2]))
            ++literal;
        emit(x, literal, false);
        x += literal;
    }
}

/// Chunk 15, the byte run of an 8-bit frame of indexes.
inline Chunk byte_run_chunk(const Image& image, int width, int height)
{
    Chunk c { 15, {} };
    for (int y = 0; y < height; ++y) {
        Bytes packets;
        int count = 0;
        // The limit of 127 keeps both n and -n within a signed byte. Here a positive count marks a
        // repeat and a negative one a literal, so three literal indexes start with 0xFD.
        row_runs(&image[y * width], width, 127, [&](int x, int n, bool repeat) {
            ++count;
            if (repeat) {
                packets.push_back(static_cast<uint8_t>(n));
                packets.push_back(static_cast<uint8_t>(image[y * width + x]));
            } else {
                packets.push_back(static_cast<uint8_t>(-n));
                for (int i = 0; i < n; ++i)
                    packets.push_back(static_cast<uint8_t>(image[y * width + x + i]));
            }
        });
        // The number of packets comes before them, which is why they are gathered in a buffer of
        // their own for each row.
        c.data.push_back(static_cast<uint8_t>(count));
        append(c.data, packets);
    }
    return c;
}

/// Chunk 25, the truecolor run.
inline Chunk truecolor_run_chunk(const Image& image, int width, int height, int bytes_per_pixel)
{
    Chunk c { 25, {} };
    for (int y = 0; y < height; ++y) {
        Bytes packets;
        int count = 0;
        const uint32_t* row = &image[y * width];
        row_runs(row, width, 127, [&](int x, int n, bool repeat) {
            ++count;
            // With 4-byte pixels the run count is 16 bits wide, with 2 or 3 it is a single byte.
            // The sign has the same meaning in both.
            if (bytes_per_pixel == 4) {
                put16(packets, static_cast<uint16_t>(repeat ? n : -n));
            } else {
                packets.push_back(static_cast<uint8_t>(repeat ? n : -n));
            }
            // A repeat stores its pixel once, a literal stores all n.
            for (int i = 0; i < (repeat ? 1 : n); ++i)
                put_pixel(packets, row[x + i], bytes_per_pixel);
        });
        c.data.push_back(static_cast<uint8_t>(count));
        append(c.data, packets);
    }
    return c;
}

/// Changed stretches of a row against the previous frame, as (x, n).
inline std::vector<std::pair<int, int>> changes(const uint32_t* before, const uint32_t* after, int width, int unit)
{
    std::vector<std::pair<int, int>> out;
    for (int x = 0; x < width; x += unit) {
        bool changed = false;
        for (int i = 0; i < unit && x + i < width; ++i)
            changed = changed || before[x + i] != after[x + i];
        if (!changed)
            continue;
        // Neighbouring units are joined up to 100 pixels, which keeps the length within a positive
        // signed byte. A longer change goes on in a new stretch that starts where the last one
        // ended, giving a skip of 0.
        if (!out.empty() && out.back().first + out.back().second == x && out.back().second + unit <= 100)
            out.back().second += unit;
        else
            out.push_back({ x, unit });
    }
    return out;
}

/// Chunk 12, the byte delta of an 8-bit frame: one group of the changed lines.
inline Chunk byte_delta_chunk(const Image& before, const Image& after, int width, int height)
{
    Chunk c { 12, {} };
    // The first pass finds the range of changed lines, because the first line and the line count
    // come before the packets.
    int first = -1, last = -1;
    for (int y = 0; y < height; ++y)
        if (!changes(&before[y * width], &after[y * width], width, 1).empty()) {
            if (first < 0)
                first = y;
            last = y;
        }
    // Equal pictures give a chunk with no data at all, not even a line count.
    if (first < 0)
        return c;
    put16(c.data, static_cast<uint32_t>(first));
    put16(c.data, static_cast<uint32_t>(last - first + 1));
    for (int y = first; y <= last; ++y) {
        const auto list = changes(&before[y * width], &after[y * width], width, 1);
        // An unchanged line inside the range still needs its packet count of 0, or the later lines
        // would move up.
        c.data.push_back(static_cast<uint8_t>(list.size()));
        int x = 0;
        for (auto [at, n] : list) {
            // The skip is counted from the end of the previous packet, not from the start of the
            // row. Stretches (3, 2) and (6, 1) give skips 3 and 1.
            c.data.push_back(static_cast<uint8_t>(at - x));
            c.data.push_back(static_cast<uint8_t>(n));
            for (int i = 0; i < n; ++i)
                c.data.push_back(static_cast<uint8_t>(after[y * width + at + i]));
            x = at + n;
        }
    }
    return c;
}

/// Chunk 12 as GIMP writes it: lines first.. first + count - 1, each one
/// packet of the whole row and one byte more (the pad byte), past the row's end.
inline Chunk gimp_byte_delta_chunk(const Image& after, int width, int first, int count, uint8_t pad = 0xEE)
{
    Chunk c { 12, {} };
    put16(c.data, static_cast<uint32_t>(first));
    put16(c.data, static_cast<uint32_t>(count));
    for (int y = first; y < first + count; ++y) {
        // One packet, no skip, and a count one larger than the row, which makes the pad byte part
        // of the packet's data.
        c.data.insert(c.data.end(), { 1, 0, static_cast<uint8_t>(width + 1) });
        for (int x = 0; x < width; ++x)
            c.data.push_back(static_cast<uint8_t>(after[y * width + x]));
        c.data.push_back(pad);
    }
    return c;
}

/// Chunk 7 (bytes_per_pixel 1: words of two indexes, odd widths through the
/// last byte) or 27 (pixels of 2 or 3 bytes): line skips and packets.
inline Chunk word_delta_chunk(const Image& before, const Image& after, int width, int height, int bytes_per_pixel)
{
    const bool words = bytes_per_pixel == 1;
    Chunk c { static_cast<uint16_t>(words ? 7 : 27), {} };
    // Lines are gathered apart because the chunk begins with the number of lines written, known
    // only at the end.
    Bytes lines;
    int count = 0;
    int skipped = 0;
    // With an odd width the last pixel belongs to no two-index word, so it is left out of the
    // stretches and compared by itself.
    const int even = words ? width & ~1 : width;
    for (int y = 0; y < height; ++y) {
        const uint32_t* b = &before[y * width];
        const uint32_t* a = &after[y * width];
        const auto list = changes(b, a, even, words ? 2 : 1);
        const bool last_changed = words && (width & 1) && b[width - 1] != a[width - 1];
        if (list.empty() && !last_changed) {
            ++skipped;
            continue;
        }
        // A skip is the negative number of unchanged lines in 16 bits: three lines give 0xFFFD.
        // Skipped lines do not add to count, and those after the last changed line are not
        // written.
        if (skipped)
            put16(lines, static_cast<uint16_t>(0x10000 - skipped));
        skipped = 0;
        // The last index goes in the low byte of a word with the top bit set, ahead of the packet
        // count. That count is written even when it is 0 because only the last pixel changed.
        if (last_changed)
            put16(lines, 0x8000 | (a[width - 1] & 0xFF));
        put16(lines, static_cast<uint32_t>(list.size()));
        int x = 0;
        for (auto [at, n] : list) {
            // The packet length counts words for chunk 7 and pixels for chunk 27, while the skip
            // before it counts pixels in both. The division is exact because stretches of words
            // have even lengths.
            const int units = words ? n / 2 : n;
            lines.push_back(static_cast<uint8_t>((at - x) * (words ? 1 : 1)));
            lines.push_back(static_cast<uint8_t>(units));
            for (int i = 0; i < n; ++i) {
                if (words)
                    lines.push_back(static_cast<uint8_t>(a[at + i]));
                else
                    put_pixel(lines, a[at + i], bytes_per_pixel);
            }
            x = at + n;
        }
        ++count;
    }
    put16(c.data, static_cast<uint32_t>(count));
    append(c.data, lines);
    return c;
}

inline Bytes deflate_bytes(const Bytes& in)
{
    // compressBound gives the worst-case size; compress then replaces it with the real one, to
    // which the buffer is cut.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size);
    if (compress(out.data(), &size, in.data(), static_cast<uLong>(in.size())) != Z_OK)
        throw std::runtime_error("compress");
    out.resize(size);
    return out;
}

inline Bytes lzo_bytes(const Bytes& in)
{
    // The static runs lzo_init once for the process, before the first compression, and keeps its
    // result for later calls.
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready)
        throw std::runtime_error("lzo_init");
    // LZO can enlarge data that does not compress, so the buffer has room for the input plus a
    // sixteenth and 67 bytes.
    Bytes out(in.size() + in.size() / 16 + 64 + 3);
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint size = out.size();
    lzo1x_1_compress(in.data(), in.size(), out.data(), &size, work.data());
    out.resize(size);
    return out;
}

/// Chunk 31 holding the inner chunk.
inline Chunk zlib_chunk(const Chunk& inner)
{
    // The inner chunk is compressed together with its own 6-byte size and type, and the size
    // stored ahead of the stream counts them too.
    const Bytes raw = chunk_bytes(inner);
    Chunk c { 31, {} };
    put32(c.data, static_cast<uint32_t>(raw.size()));
    append(c.data, deflate_bytes(raw));
    return c;
}

struct Block {
    int x, y, width, height;
};

/// Sparse-block data for the blocks of the image (pixels R5G6B5, with alpha for 4-byte files).
inline Bytes sparse_data(const Image& image, int width, const std::vector<Block>& blocks, int bytes_per_pixel,
                         const Image* before = nullptr)
{
    Bytes out;
    put32(out, static_cast<uint32_t>(blocks.size()));
    for (const Block& b : blocks) {
        put32(out, 0);
        // Two 16-bit values share each word, the first in the low half: x 3 and y 2 give
        // 0x00020003.
        put32(out, static_cast<uint32_t>(b.x | b.y << 16));
        put32(out, static_cast<uint32_t>(b.width | b.height << 16));
        for (int y = b.y; y < b.y + b.height; ++y) {
            int x = b.x;
            while (x < b.x + b.width) {
                // Pixels equal to the previous frame are skipped.
                int skip = 0;
                // Without a previous frame nothing is skipped. Runs end at the block's right edge,
                // and 128 is the most a negative signed byte can express. Whole ARGB values are
                // compared, so two colours that pack to the same R5G6B5 value still count as
                // different.
                while (before && x + skip < b.x + b.width && skip < 128
                       && (*before)[y * width + x + skip] == image[y * width + x + skip])
                    ++skip;
                if (skip) {
                    out.push_back(static_cast<uint8_t>(-skip));
                    x += skip;
                    continue;
                }
                // At least one pixel is taken here, since the skip loop has just stopped at a
                // changed one or there is no previous frame. 200 changed pixels in a row become
                // runs of 127 and 73.
                int n = 0;
                while (x + n < b.x + b.width && n < 127
                       && !(before && (*before)[y * width + x + n] == image[y * width + x + n]))
                    ++n;
                out.push_back(static_cast<uint8_t>(n));
                for (int i = 0; i < n; ++i) {
                    const uint32_t c = image[y * width + x + i];
                    put16(out, pack565(c));
                    if (bytes_per_pixel == 4)
                        out.push_back(static_cast<uint8_t>(c >> 24));
                }
                x += n;
            }
        }
    }
    return out;
}

/// Chunk 33 (zlib) or 34 (LZO1X) of sparse-block data.
inline Chunk sparse_chunk(const Bytes& data, bool lzo)
{
    Chunk c { static_cast<uint16_t>(lzo ? 34 : 33), {} };
    // The size before compression comes first, in front of either kind of stream.
    put32(c.data, static_cast<uint32_t>(data.size()));
    append(c.data, lzo ? lzo_bytes(data) : deflate_bytes(data));
    return c;
}

/// A pixel-LZ encoder that simulates the decoder's destination and tries,
/// in turn, short matches, matches, far matches, vertical copies and
/// literals, so that every command kind appears where the picture allows.
class PixelLz {
public:
    // The last entry is no command; it gives the size of the used array.
    enum Kind { literal, short_match, match, far_match, vertical, kinds };

    /// before: the destination before the chunk (the previous frame).
    PixelLz(int width, int height, bool wide, int bytes_per_pixel, Image before)
        : m_w(width)
        , m_h(height)
        , m_wide(wide)
        , m_bpp(bytes_per_pixel)
        , m_dst(std::move(before))
    {
    }

    /// Whole-frame mode when rects is empty; rectangles are inclusive.
    Chunk encode(const Image& target, const std::vector<Block>& rects = {})
    {
        Chunk c { static_cast<uint16_t>(m_wide ? 36 : 35), {} };
        Bytes& out = c.data;
        const bool whole = rects.empty();
        out.push_back(whole ? 1 : 0);
        // The mode flag takes one byte and three zeros pad it to four.
        out.resize(4, 0);
        put16(out, static_cast<uint32_t>(m_w));
        put16(out, static_cast<uint32_t>(m_h));
        std::vector<std::pair<int, int>> spans;
        if (whole) {
            spans.push_back({ 0, m_w * m_h - 1 });
        } else {
            put16(out, static_cast<uint32_t>(rects.size()));
            for (const Block& r : rects) {
                put16(out, static_cast<uint32_t>(r.x));
                put16(out, static_cast<uint32_t>(r.y));
                put16(out, static_cast<uint32_t>(r.x + r.width - 1));
                put16(out, static_cast<uint32_t>(r.y + r.height - 1));
            }
            // Rectangles are walked row by row over the whole picture, not one after another, and
            // those sharing a row go left to right. Each span is one rectangle's part of one row,
            // so no command runs over its edge.
            for (int y = 0; y < m_h; ++y) {
                std::vector<Block> row;
                for (const Block& r : rects)
                    if (r.y <= y && y < r.y + r.height)
                        row.push_back(r);
                std::sort(row.begin(), row.end(), [](const Block& a, const Block& b) { return a.x < b.x; });
                for (const Block& r : row)
                    spans.push_back({ r.x + m_w * y, r.x + r.width - 1 + m_w * y });
            }
        }
        for (auto [start, end] : spans) {
            int o = start;
            while (o <= end)
                o = command(out, target, o, end, whole);
        }
        // The end mark is 16, 0, 0. No far match starts that way: it has at least two pixels, so
        // its first byte is above 16 or its extension ends in a nonzero byte.
        out.push_back(16);
        put16(out, 0);
        return c;
    }

    // Commands of each kind over all encode calls, for a test to check that a kind occurred. The
    // single literal attached to a copy is not counted.
    int used[kinds] {};

private:
    struct Try {
        Kind kind;
        int64_t d;      // the command's own distance field
        bool backward;  // M
        int n = 0;
    };

    void stream_pixel(Bytes& out, uint32_t c)
    {
        if (m_wide) {
            put_pixel(out, c, m_bpp == 4 ? 4 : 3);
            return;
        }
        put16(out, pack565(c));
        if (m_bpp == 4)
            out.push_back(static_cast<uint8_t>(c >> 24));
    }

    // Each zero byte stands for 255 and the last byte holds the rest: 300 becomes 0, 45, while 255
    // stays one byte. Callers pass at least 1, so the last byte is never zero.
    static void extension(Bytes& out, int64_t v)
    {
        while (v > 255) {
            out.push_back(0);
            v -= 255;
        }
        out.push_back(static_cast<uint8_t>(v));
    }

    // The source of pixel k of a copy starting at o, as the decoder computes it.
    int64_t source(const Try& t, int64_t o, int64_t k, bool whole) const
    {
        // A vertical copy moves its source one row for each pixel written. In whole-frame mode
        // field 4 reads from o - 3 upward; with rectangles the low bit of 3 means downward and the
        // rest is an offset of 1, so it reads from o + 1 down.
        if (t.kind == vertical) {
            int64_t d = t.d - 1;
            bool down = false;
            if (!whole) {
                down = d & 1;
                d >>= 1;
            }
            return down ? o + d + k * m_w : o - d - k * m_w;
        }
        // Far matches add 16383 to the field. With rectangles the low bit of the distance picks
        // the side and the rest is the distance: field 3 of a plain match starts at o + 1, in
        // whole-frame mode at o - 3. A source ahead of o still holds the old picture there.
        int64_t d = t.kind == far_match ? t.d + 16383 : t.d;
        int64_t s = -1;
        if (!whole) {
            if (d & 1)
                s = 1;
            d >>= 1;
        }
        const int64_t start = o + s * d;
        return t.backward ? start - k : start + k;
    }

    // How many pixels the copy reproduces from o (at most limit).
    int reach(const Try& t, const Image& target, int o, int limit, bool whole) const
    {
        // Works on a scratch copy since a source may overlap the pixels being written: with
        // distance 2, the third pixel reads the first one just made. Writing as it goes lets a
        // short pattern repeat, and m_dst stays unchanged if the command is rejected.
        Image dst = m_dst;
        int n = 0;
        for (; n < limit; ++n) {
            const int64_t from = source(t, o, n, whole);
            if (from < 0 || from >= static_cast<int64_t>(dst.size()) || dst[from] != target[o + n])
                break;
            dst[o + n] = dst[from];
        }
        return n;
    }

    // Writes one command for the pixels from o, at most up to end, applies it to m_dst and returns
    // the next index. The first copy that is long enough wins, not the longest.
    int command(Bytes& out, const Image& target, int o, int end, bool whole)
    {
        const int left = end - o + 1;
        std::vector<Try> tries;
        // Each call starts the list with another kind, so that one kind that fits often does not
        // crowd out the rest.
        const int order = m_turn++ % 4;
        for (int i = 0; i < 4; ++i) {
            switch ((order + i) % 4) {
            case 0:
                for (int64_t d : { 2, 3, 4, 9 })
                    tries.push_back({ short_match, d, (d & 2) != 0 });
                break;
            case 1:
                // The distances fall on both sides of 2048, where write_copy changes the length
                // formula. Twice the width means two rows up in whole-frame mode and one row up
                // with rectangles, where the low bit is the direction.
                for (int64_t d : { int64_t(2), int64_t(3), int64_t(m_w) * 2, int64_t(2100) })
                    tries.push_back({ match, d, false });
                break;
            case 2:
                tries.push_back({ far_match, 2, false });
                tries.push_back({ far_match, 3, false });
                break;
            case 3:
                for (int64_t d : { 1, 2, 3, 4 })
                    tries.push_back({ vertical, d, false });
                break;
            }
        }
        for (Try& t : tries) {
            // The minimum keeps the length field above zero, because a zero field announces an
            // extension. A near match of 8 pixels gives 8 - 1 - 6 = 1; 7 would give 0. Short
            // matches have three bits for the length, hence 7 at most.
            const int minimum = t.kind == short_match ? 2 : t.kind == match && t.d < 2048 ? 8 : 2;
            const int maximum = t.kind == short_match ? 7 : 400;
            if (t.kind == short_match && t.d > 2047)
                continue;
            t.n = reach(t, target, o, std::min(left, maximum), whole);
            if (t.n < minimum)
                continue;
            // On odd turns one literal pixel rides on the copy, if the span has room for it.
            const bool literal_after = t.n < left && (m_turn & 1);
            write_copy(out, t, literal_after);
            // Replays the copy in the same pixel order as reach, so overlapping sources give the
            // same result as when it was measured.
            for (int k = 0; k < t.n; ++k)
                m_dst[o + k] = m_dst[source(t, o, k, whole)];
            ++used[t.kind];
            int next = o + t.n;
            if (literal_after) {
                stream_pixel(out, target[next]);
                m_dst[next] = target[next];
                ++next;
            }
            return next;
        }
        // A literal run up to the next place a copy might start.
        const int n = std::min(left, (m_turn & 2) ? 20 : 3);
        if (n < 16) {
            out.push_back(static_cast<uint8_t>(n));
        } else {
            out.push_back(0);
            extension(out, n - 15);
        }
        for (int k = 0; k < n; ++k) {
            stream_pixel(out, target[o + k]);
            m_dst[o + k] = target[o + k];
        }
        ++used[literal];
        return o + n;
    }

    // The first byte tells the kinds apart: 64 and up is a short match, 32 to 63 a match, 24 to 31
    // vertical, 16 to 23 far. Literal runs use 0 to 15.
    void write_copy(Bytes& out, const Try& t, bool literal_after)
    {
        const uint32_t flags = (literal_after ? 1u : 0u) | (t.backward ? 2u : 0u);
        if (t.kind == short_match) {
            // Length, the low 3 bits of the distance and the flags share the first byte; the
            // distance's other 8 bits follow. Five pixels at distance 9 without flags give 164, 1.
            out.push_back(static_cast<uint8_t>((t.n << 5) | (t.d & 7) << 2 | flags));
            out.push_back(static_cast<uint8_t>(t.d >> 3));
            return;
        }
        if (t.kind == match) {
            // Near matches store 6 less. At distance 3, 40 pixels give field 33, which exceeds the
            // five bits and becomes 32 followed by the extension 2.
            const int64_t field = t.n - 1 - (t.d < 2048 ? 6 : 0);
            if (field < 32) {
                out.push_back(static_cast<uint8_t>(32 | field));
            } else {
                out.push_back(32);
                extension(out, field - 31);
            }
            put16(out, static_cast<uint32_t>(t.d << 2 | flags));
            return;
        }
        const int64_t field = t.n - 1;
        const uint8_t base = t.kind == vertical ? 24 : 16;
        if (field < 8) {
            out.push_back(static_cast<uint8_t>(base | field));
        } else {
            out.push_back(base);
            extension(out, field - 7);
        }
        put16(out, static_cast<uint32_t>(t.d << 2 | flags));
    }

    int m_w, m_h;
    bool m_wide;
    int m_bpp;
    // The picture as the decoder would have it after the commands so far. It must change along
    // with each command, since later copies read from it.
    Image m_dst;
    int m_turn = 0;
};

/// An ifile over bytes held in memory, opened at once.
class BufferFile final : public yarro3d::ifile {
public:
    explicit BufferFile(Bytes data, std::string path = "animation.flc")
        : m_data(std::move(data))
        , m_path(std::move(path))
    {
    }
    virtual ~BufferFile() = default;

    void release() override {}
    void* read_all(void**, int*) override { return nullptr; }
    void free_buffer(void*) override {}
    // The bytes are there from construction, so open and close leave the data and the read
    // position alone.
    int open(const char*, DWORD, DWORD, DWORD, SECURITY_ATTRIBUTES*) override { return 1; }
    void close() override {}
    int read(void* buffer, int count) override
    {
        // A negative count reads nothing, and a read past the end is cut to what is left, down to
        // 0. m_at never exceeds the size, so the subtraction cannot wrap.
        const size_t n = std::min<size_t>(static_cast<size_t>(std::max(count, 0)), m_data.size() - m_at);
        std::memcpy(buffer, m_data.data() + m_at, n);
        m_at += n;
        return static_cast<int>(n);
    }
    int read_counted(void* buffer, int count, int* got) override
    {
        *got = read(buffer, count);
        // The result is 1 even for a short read; the caller has to look at got.
        return 1;
    }
    int write(const void*, int, int*) override { return 0; }
    uint32_t seek(uint32_t distance, int origin) override
    {
        // Origin 0 is the start, 1 the current position, anything else the end. The distance is
        // unsigned, so a seek goes forward from its base; one that would pass the end returns 0
        // and leaves the position as it was. A seek to the start also returns 0.
        const size_t base = origin == 0 ? 0 : origin == 1 ? m_at : m_data.size();
        if (base + distance > m_data.size())
            return 0;
        m_at = base + distance;
        return static_cast<uint32_t>(m_at);
    }
    uint32_t seek_to_start() override { return seek(0, 0); }
    uint32_t seek_to_end() override { return seek(0, 2); }
    int get_length() override { return static_cast<int>(m_data.size()); }
    bool attach_buffer(void*, int) override { return false; }
    // The pointer goes to bytes this object still owns, so it is valid only while the object
    // lives.
    void* detach_buffer() override { return m_data.data(); }
    const char* get_path() override { return m_path.c_str(); }

    /// How many bytes have been read so far (stream-mode reads happen per frame).
    size_t position() const { return m_at; }

private:
    Bytes m_data;
    std::string m_path;
    size_t m_at = 0;
};

} // namespace flic_files
