/*
 * Decodes FLIC animations frame by frame into a pixel buffer the caller owns. open checks the
 * header and either loads the frames into memory or keeps the file for streaming;
 * decode_next_frame then picks out one frame's bytes and hands them to a frame_decoder, which runs
 * its sub-chunks in order. Frames are mostly deltas, so palette, index buffer and destination
 * pixels must survive from one call to the next, and frames have to be decoded in sequence. In
 * 8-bit animations chunks write colour indexes that expand_indexes turns into pixels once the
 * frame is done; deeper ones write the destination directly. Changed areas are gathered in
 * m_changed, and seek_frame reaches a frame by decoding those before it.
 */
#include "yarro3d/render/flic_decoder.h"

#include "yarro3d/render/file.h"

#include <lzo/lzo1x.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace yarro3d {

namespace {

constexpr int type_fli = 0xAF11;
constexpr uint16_t frame_type = 0xF1FA;
constexpr int frame_header_size = 16;
// The size a chunk states includes these 6 bytes, 4 of size and 2 of type, so they are subtracted
// to get the length of its data.
constexpr int chunk_header_size = 6;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p)
{
    // The casts come before the shifts because a uint8_t is promoted to int, where moving a top
    // byte of 0x80 or more up by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

// Reads little-endian values from a block; past its end every read answers 0
// and the reader is no longer ok.
class reader {
public:
    // Borrows the block without copying it, so the bytes must outlive the reader and the pointers
    // that take hands out.
    reader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool ok() const { return m_ok; }
    // Cannot wrap below zero, since m_at moves only in take, after has has checked the room.
    size_t left() const { return m_size - m_at; }
    bool has(size_t n) const { return m_ok && left() >= n; }

    const uint8_t* take(size_t n)
    {
        // A failed read latches: has tests m_ok first, so later reads fail too, even small ones
        // that would still fit. Callers can therefore read several values and test ok once. Taking
        // 0 bytes at the very end succeeds, which lets packets with a count of 0 through.
        if (!has(n)) {
            m_ok = false;
            return nullptr;
        }
        const uint8_t* p = m_data + m_at;
        m_at += n;
        return p;
    }
    uint8_t u8()
    {
        const uint8_t* p = take(1);
        // A 0 can be a real value or a failed read, so a caller for whom the difference matters
        // has to ask ok afterwards.
        return p ? p[0] : 0;
    }
    int8_t s8() { return static_cast<int8_t>(u8()); }
    uint16_t u16()
    {
        const uint8_t* p = take(2);
        return p ? le16(p) : 0;
    }
    int16_t s16() { return static_cast<int16_t>(u16()); }
    uint32_t u32()
    {
        const uint8_t* p = take(4);
        return p ? le32(p) : 0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_ok = true;
};

uint32_t expand_565(uint16_t w, uint8_t alpha)
{
    // The low bits are left 0 instead of being filled from the high ones, so white, 0xFFFF,
    // becomes F8 FC F8 and not FF FF FF. pack_565 cuts off those same bits and gives the original
    // word back.
    const uint32_t r = (w >> 11 & 31u) << 3;
    const uint32_t g = (w >> 5 & 63u) << 2;
    const uint32_t b = (w & 31u) << 3;
    return static_cast<uint32_t>(alpha) << 24 | r << 16 | g << 8 | b;
}

uint16_t pack_565(uint32_t argb)
{
    // Keeps the top 5, 6 and 5 bits of red, green and blue and drops alpha: 0xFFF80000 gives 31 <<
    // 11, which is 0xF800.
    return static_cast<uint16_t>((argb >> 19 & 31u) << 11 | (argb >> 10 & 63u) << 5 | (argb >> 3 & 31u));
}

// A file pixel of 2 (R5G6B5), 3 (B, G, R) or 4 (B, G, R, A) bytes as ARGB.
uint32_t file_pixel(const uint8_t* p, int size)
{
    if (size == 2)
        return expand_565(le16(p), 0xFF);
    if (size == 3)
        return 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    // Four-byte pixels bring their own alpha from the file, while the two shorter forms are made
    // opaque.
    return le32(p);
}

// Writes count sparse-block pixels of Stride bytes (R5G6B5, then alpha when
// there are three) as destination pixels of Size bytes. A 16-bit destination
// takes the R5G6B5 word as it is.
template <int Stride, int Size>
void sparse_pixels(const uint8_t* in, uint8_t* at, int count)
{
    if constexpr (Stride == 2 && Size == 2) {
        std::memcpy(at, in, static_cast<size_t>(count) * 2);
    } else {
        for (int i = 0; i < count; ++i, in += Stride, at += Size) {
            // With a stride of 3 the alpha byte is stepped over here, since a 16-bit pixel has no
            // room for it.
            if constexpr (Size == 2) {
                at[0] = in[0];
                at[1] = in[1];
            } else {
                // The third byte is read only for a stride of 3; with a stride of 2 it would
                // belong to the next pixel. The result is stored lowest byte first, so memory
                // holds B, G, R and then alpha if Size is 4.
                const uint32_t c = expand_565(le16(in), Stride == 3 ? in[2] : 0xFF);
                at[0] = static_cast<uint8_t>(c);
                at[1] = static_cast<uint8_t>(c >> 8);
                at[2] = static_cast<uint8_t>(c >> 16);
                if constexpr (Size == 4)
                    at[3] = static_cast<uint8_t>(c >> 24);
            }
        }
    }
}

// The bytes per pixel of a destination of the given bits, or fallback when
// the caller named no format.
int pixel_size(int bits, int fallback)
{
    if (bits == 32)
        return 4;
    if (bits == 24)
        return 3;
    if (bits == 16)
        return 2;
    // Depths other than 16, 24 and 32 end here too, so the fallback also stands in for values such
    // as 0, 8 or 15.
    return fallback;
}

} // namespace

// What has to last from one frame to the next. A frame_decoder lives for a single frame and works
// on this through a reference, so whatever a later delta or palette chunk builds on belongs here
// and not there.
struct flic_decoder::state {
    int type = 0;
    int frame_count = 0;
    int width = 0;
    int height = 0;
    int delay = 1;
    // Index of the last frame decoded; -1 means that none has been and that the next decode starts
    // again from the first frame.
    int current = -1;
    int depth = 0;
    int bytes_per_pixel = 0;
    uint8_t header[header_size] {};
    // Entries are 0x00RRGGBB without alpha, which expand_indexes adds.
    uint32_t palette[256] {};
    // Offset of the next frame within data, used when the frames are in memory. It can pass the
    // end of data, so it is clamped before use.
    size_t position = 0;
    // Set only when streaming, and its being null is what selects the in-memory path. It is not
    // owned: close drops the pointer without closing the file, which has to stay alive as long as
    // frames are read from it.
    ifile* file = nullptr;
    uint32_t first_frame = header_size;
    std::vector<uint8_t> data;
    // 8-bit animations: the frame's colour indexes, expanded through the
    // palette into the destination after each frame, and what changed.
    std::vector<uint8_t> indexes;
    // The right and bottom edges are exclusive, and a rectangle without area means that nothing
    // has changed.
    int dirty_left = 0, dirty_top = 0, dirty_right = 0, dirty_bottom = 0;

    void mark_dirty(int left, int top, int right, int bottom)
    {
        // An empty rectangle is replaced and not merged, because its zeros would otherwise pull
        // the union to the top left corner. After that the rectangle grows to cover both: (10, 5,
        // 20, 6) joined with (4, 8, 6, 9) gives (4, 5, 20, 9).
        if (dirty_right <= dirty_left || dirty_bottom <= dirty_top) {
            dirty_left = left;
            dirty_top = top;
            dirty_right = right;
            dirty_bottom = bottom;
            return;
        }
        dirty_left = std::min(dirty_left, left);
        dirty_top = std::min(dirty_top, top);
        dirty_right = std::max(dirty_right, right);
        dirty_bottom = std::max(dirty_bottom, bottom);
    }
};

namespace {

// Rows of bytes with a fixed row length: the 8-bit index buffer, or the
// destination for chunks that write the file's own bytes. Every write is
// checked against the rows; a write outside answers false.
struct byte_plane {
    uint8_t* base = nullptr;
    // Distance in bytes from one image row to the next one down; negative for a destination stored
    // bottom row first.
    ptrdiff_t stride = 0;
    int row_bytes = 0;
    int rows = 0;
    // Set for the index buffer alone, where a byte is a pixel and byte offsets can serve as dirty
    // coordinates. For a direct destination it stays null, and bytes reports the whole image
    // instead.
    flic_decoder::state* dirty = nullptr;

    void touched(int64_t x, int64_t y, int64_t n)
    {
        if (dirty && n > 0)
            dirty->mark_dirty(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + n),
                              static_cast<int>(y + 1));
    }
    /// How many of count items of size bytes at x lie inside row y; -1 when
    /// the row or the start is outside the plane. Writers (GIMP's among them)
    /// end delta lines with a packet that runs past the row: it is clipped.
    int64_t kept(int64_t x, int64_t y, int size, int64_t count) const
    {
        if (y < 0 || y >= rows || x < 0 || count < 0)
            return -1;
        // The division drops an item that fits only in part: one byte left for 2-byte items gives
        // 0. A start beyond the right edge also gives 0 and not -1, as (320 - 330) / 1 = -10 is
        // clamped, so such a packet is consumed without effect and decoding goes on.
        return std::clamp<int64_t>((row_bytes - x) / size, 0, count);
    }
    bool write(int64_t x, int64_t y, const uint8_t* bytes, int64_t n)
    {
        const int64_t inside_row = kept(x, y, 1, n);
        // The null test turns a reader that ran out of data into a failed write, so callers can
        // pass the result of take straight in.
        if (!bytes || inside_row < 0)
            return false;
        if (inside_row > 0)
            std::memcpy(base + y * stride + x, bytes, static_cast<size_t>(inside_row));
        touched(x, y, inside_row);
        return true;
    }
    bool fill(int64_t x, int64_t y, const uint8_t* value, int size, int64_t count)
    {
        const int64_t inside_row = kept(x, y, size, count);
        if (!value || inside_row < 0)
            return false;
        uint8_t* out = base + y * stride + x;
        for (int64_t i = 0; i < inside_row; ++i, out += size)
            std::memcpy(out, value, static_cast<size_t>(size));
        // The clipped count is what gets marked, which keeps the dirty rectangle inside the image;
        // expand_indexes reads the index buffer by it without further checks.
        touched(x, y, inside_row * size);
        return true;
    }
};

// The destination as pixels of size bytes each.
struct pixel_plane {
    uint8_t* base = nullptr;
    ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
    int size = 4;

    bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    uint8_t* at(int64_t x, int64_t y) const { return base + y * stride + x * size; }
    // Takes ARGB and stores it in the destination's own format. 24-bit pixels lose the alpha, and
    // 16-bit ones the low colour bits as well.
    bool put(int64_t x, int64_t y, uint32_t argb)
    {
        if (!inside(x, y))
            return false;
        uint8_t* out = at(x, y);
        if (size == 2) {
            const uint16_t w = pack_565(argb);
            out[0] = static_cast<uint8_t>(w);
            out[1] = static_cast<uint8_t>(w >> 8);
            return true;
        }
        out[0] = static_cast<uint8_t>(argb);
        out[1] = static_cast<uint8_t>(argb >> 8);
        out[2] = static_cast<uint8_t>(argb >> 16);
        if (size == 4)
            out[3] = static_cast<uint8_t>(argb >> 24);
        return true;
    }
};

// Applies one frame to the state and the destination. decode_frame has to run before
// expand_indexes, since for 8-bit files it changes only indexes and palette. Chunk handlers answer
// false on malformed data, which ends the frame but leaves standing what was already written.
class frame_decoder {
public:
    frame_decoder(flic_decoder::state& s, std::vector<RECT>& changed, uint8_t* destination, int pitch, int bits,
                  int row_step)
        : m_s(s)
        , m_changed(changed)
        , m_destination(destination)
        , m_bits(bits)
        , m_row_step(row_step)
    {
        // A pitch of -1 stands for rows of the file's own pixel size rounded up to 4 bytes: 5
        // pixels of 3 bytes are 15, giving 16. A destination with wider pixels than the file has
        // to state its pitch, because pixels refuses rows that are too short.
        m_pitch = pitch == -1 ? ((s.bytes_per_pixel * s.width + 3) & ~3) : pitch;
    }

    /// Decodes the sub-chunks of one frame's body.
    void decode_frame(const uint8_t* body, size_t size, int chunk_count)
    {
        reader r(body, size);
        for (int i = 0; i < chunk_count; ++i) {
            if (!r.has(chunk_header_size))
                return;
            const uint32_t chunk_size = r.u32();
            const uint16_t type = r.u16();
            // A stated size below the header's own 6 bytes would wrap in the subtraction that
            // follows, and the start of the next chunk could not be known either.
            if (chunk_size < chunk_header_size)
                return;
            // A chunk that claims more than the frame holds is cut to what is there, so its
            // handler can still decode the part that exists.
            const size_t length = std::min<size_t>(chunk_size - chunk_header_size, r.left());
            if (!decode_chunk(type, r.take(length), length, false))
                return;
        }
    }

    /// Expands the changed 8-bit indexes through the palette.
    void expand_indexes()
    {
        // Expanding waits until the sub-chunks are through, so it makes no difference whether a
        // palette chunk comes before or after the pixels in the same frame.
        flic_decoder::state& s = m_s;
        if (s.bytes_per_pixel != 1 || s.dirty_right <= s.dirty_left || s.dirty_bottom <= s.dirty_top)
            return;
        pixel_plane out;
        if (pixels(4, out)) {
            for (int y = s.dirty_top; y < s.dirty_bottom; ++y) {
                const uint8_t* row = s.indexes.data() + static_cast<size_t>(y) * s.width;
                for (int x = s.dirty_left; x < s.dirty_right; ++x)
                    out.put(x, y, 0xFF000000u | s.palette[row[x]]);
            }
            add_rect(RECT { s.dirty_left, s.dirty_top, s.dirty_right, s.dirty_bottom });
        }
        // Cleared even if the destination was unusable, so the next frame starts with an empty
        // rectangle.
        s.dirty_left = s.dirty_top = s.dirty_right = s.dirty_bottom = 0;
    }

private:
    // Sends one chunk to its handler. Types not listed count as success, so the frame goes on with
    // the chunk after them.
    bool decode_chunk(uint16_t type, const uint8_t* data, size_t size, bool wrapped)
    {
        switch (type) {
        case 4:
            return palette(data, size, false);
        case 11:
            return palette(data, size, true);
        case 7:
            return word_delta(data, size);
        case 12:
            return byte_delta(data, size);
        case 15:
            return byte_run(data, size);
        case 16:
        case 26:
            return raw_rows(data, size);
        case 25:
            return truecolor_run(data, size);
        case 27:
            // For 4-byte pixels this type holds a full run-length frame, coded like type 25; for
            // the other sizes it is a line delta.
            return m_s.bytes_per_pixel == 4 ? truecolor_run(data, size) : truecolor_delta(data, size);
        default:
            break;
        }
        // Contents of a zlib chunk stop here: they may be one of the plain types above but not
        // another compressed chunk, which limits the nesting to one level.
        if (wrapped)
            return true;
        switch (type) {
        case 31:
            return zlib_chunk(data, size);
        case 33:
        case 34:
            return sparse_chunk(data, size, type == 34);
        case 35:
        case 36:
            return pixel_lz(data, size, type == 36);
        default:
            return true;
        }
    }

    uint8_t* row_zero() const
    {
        // Only the sign of the row step counts. When it is negative, image row 0 is the last row
        // in memory: with 200 rows and a pitch of 640 it starts at 199 * 640 = 127360, and
        // row_stride then walks up by -640.
        return m_row_step < 0 ? m_destination + static_cast<ptrdiff_t>(m_s.height - 1) * m_pitch : m_destination;
    }
    ptrdiff_t row_stride() const { return m_row_step < 0 ? -static_cast<ptrdiff_t>(m_pitch) : m_pitch; }

    /// The destination as pixels of the chosen size; false when its rows are
    /// too short for them.
    bool pixels(int fallback, pixel_plane& out) const
    {
        // A destination depth given by the caller wins over the fallback, so the handlers that use
        // this plane convert from the file's format where the two differ.
        out.size = pixel_size(m_bits, fallback);
        // Pixels are written as 2, 3 or 4 bytes: a destination of other bits
        // (out of those named) would take them past its rows.
        if (out.size < 2 || out.size > 4 || !m_destination || m_pitch < 0 || static_cast<int64_t>(m_s.width) * out.size > m_pitch)
            return false;
        out.base = row_zero();
        out.stride = row_stride();
        out.width = m_s.width;
        out.height = m_s.height;
        return true;
    }

    /// The rows the classic chunks write: the index buffer of an 8-bit
    /// animation, otherwise the destination when it holds the file's pixels.
    bool bytes(byte_plane& out)
    {
        flic_decoder::state& s = m_s;
        if (s.bytes_per_pixel == 1) {
            out.base = s.indexes.data();
            out.stride = s.width;
            out.row_bytes = s.width;
            out.rows = s.height;
            out.dirty = &s;
            return true;
        }
        // These chunks copy the file's bytes without converting them, so the destination must use
        // the same pixel size as the file. The 64-bit product keeps a wide row from overflowing
        // the comparison.
        if (pixel_size(m_bits, s.bytes_per_pixel) != s.bytes_per_pixel || !m_destination || m_pitch < 0
            || static_cast<int64_t>(s.width) * s.bytes_per_pixel > m_pitch)
            return false;
        out.base = row_zero();
        out.stride = row_stride();
        out.row_bytes = s.width * s.bytes_per_pixel;
        out.rows = s.height;
        // Reported before anything is written, as a chunk that fails halfway has already altered
        // some rows.
        mark_whole();
        return true;
    }

    void add_rect(const RECT& r)
    {
        // Once the whole image is listed, smaller rectangles add nothing. Those added earlier in
        // the frame stay, so the list can contain overlaps.
        if (!m_whole)
            m_changed.push_back(r);
    }
    void mark_whole()
    {
        if (m_whole)
            return;
        m_changed.push_back(RECT { 0, 0, m_s.width, m_s.height });
        m_whole = true;
    }

    bool palette(const uint8_t* data, size_t size, bool six_bit)
    {
        // Packets of a skip, a count and that many RGB triples. The index runs on between packets:
        // skip 10 and count 5 set entries 10 to 14, and a following skip of 2 continues at 17.
        reader r(data, size);
        uint32_t before[256];
        // Kept for the comparison at the end, so that a palette chunk repeating the current
        // colours does not redraw the whole image.
        std::memcpy(before, m_s.palette, sizeof(before));
        const int packets = r.u16();
        int index = 0;
        for (int p = 0; p < packets && r.ok() && index < 256; ++p) {
            index += r.u8();
            // The count is one byte, in which 256 cannot be written, so 0 stands for it. Entries
            // past the end of the palette are ignored.
            int count = r.u8();
            if (count == 0)
                count = 256;
            for (int i = 0; i < count && index < 256; ++i, ++index) {
                const uint8_t* rgb = r.take(3);
                if (!rgb)
                    break;
                // Six-bit channels of 0 to 63 are scaled by 4, so the brightest one becomes 252.
                const auto channel = [six_bit](uint8_t v) { return static_cast<uint32_t>(six_bit ? (v << 2) & 0xFF : v); };
                m_s.palette[index] = channel(rgb[0]) << 16 | channel(rgb[1]) << 8 | channel(rgb[2]);
            }
        }
        // Pixels the frame leaves alone change colour too.
        if (m_s.bytes_per_pixel == 1 && std::memcmp(before, m_s.palette, sizeof(before)) != 0)
            m_s.mark_dirty(0, 0, m_s.width, m_s.height);
        return r.ok();
    }

    // Lines of 16-bit words: line skips, a last byte, packets of words.
    bool word_delta(const uint8_t* data, size_t size)
    {
        byte_plane out;
        if (!bytes(out))
            return false;
        reader r(data, size);
        // Counts the lines that carry packets; lines passed over by a skip word are not included.
        int lines = r.u16();
        int64_t y = 0;
        while (lines-- > 0 && r.ok()) {
            uint16_t word = 0;
            for (;;) {
                word = r.u16();
                if (!r.ok())
                    return false;
                // The top two bits tell the words before a line apart. With both set the word is a
                // negative line skip: 0xFFFB moves down by 0x10000 - 0xFFFB = 5 lines.
                if ((word & 0xC000) == 0xC000) {
                    y += 0x10000 - word;
                    continue;
                }
                // With only the top bit set, the low byte goes to the last byte of the row, which
                // packets of two bytes cannot reach alone when the row length is odd.
                if ((word & 0xC000) == 0x8000) {
                    const uint8_t last = static_cast<uint8_t>(word);
                    if (!out.write(out.row_bytes - 1, y, &last, 1))
                        return false;
                    continue;
                }
                break;
            }
            int64_t x = 0;
            // The word that ended the loop is the line's packet count. The skip is in bytes but
            // the packet count is in 16-bit words, hence the factors of 2.
            for (int p = 0; p < word; ++p) {
                x += r.u8();
                const int count = r.s8();
                if (!r.ok())
                    return false;
                // A count of 0 or more copies that many words; a negative one repeats a single
                // word -count times.
                const bool done = count >= 0 ? out.write(x, y, r.take(static_cast<size_t>(count) * 2), count * 2)
                                             : out.fill(x, y, r.take(2), 2, -count);
                if (!done)
                    return false;
                // Moves on by the full count even if the write was clipped, so a packet after an
                // overlong one also falls outside the row.
                x += 2 * static_cast<int64_t>(count >= 0 ? count : -count);
            }
            ++y;
        }
        return r.ok();
    }

    // Groups of first line and line count, each line packets of bytes.
    bool byte_delta(const uint8_t* data, size_t size)
    {
        byte_plane out;
        if (!bytes(out))
            return false;
        reader r(data, size);
        // Groups follow one another until fewer than 4 bytes are left, so a padding byte at the
        // end of the chunk is not taken for a group.
        while (r.has(4)) {
            const int64_t first = r.u16();
            const int lines = r.u16();
            for (int line = 0; line < lines; ++line) {
                // Each group gives its first line counted from the top of the image, not from the
                // end of the group before it.
                const int64_t y = first + line;
                const int packets = r.u8();
                int64_t x = 0;
                for (int p = 0; p < packets; ++p) {
                    x += r.u8();
                    const int count = r.s8();
                    if (!r.ok())
                        return false;
                    // Here positive counts are literal bytes and negative ones repeats, the
                    // reverse of byte_run.
                    const bool done = count >= 0 ? out.write(x, y, r.take(static_cast<size_t>(count)), count)
                                                 : out.fill(x, y, r.take(1), 1, -count);
                    if (!done)
                        return false;
                    x += count >= 0 ? count : -count;
                }
                // A packet count read past the end comes back as 0 and skips the packet loop, so
                // the failure has to be caught here.
                if (!r.ok())
                    return false;
            }
        }
        return true;
    }

    bool byte_run(const uint8_t* data, size_t size)
    {
        byte_plane out;
        if (!bytes(out))
            return false;
        reader r(data, size);
        // Covers the image from the top, each row ended by its packet count. A row whose packets
        // stop early keeps its old bytes on the right.
        for (int y = 0; y < out.rows; ++y) {
            const int packets = r.u8();
            int64_t x = 0;
            for (int p = 0; p < packets; ++p) {
                const int count = r.s8();
                if (!r.ok())
                    return false;
                // The sign works the other way round from the delta chunks: -3 is followed by
                // three literal bytes, while 3 repeats the next byte three times.
                const bool done = count < 0 ? out.write(x, y, r.take(static_cast<size_t>(-count)), -count)
                                            : out.fill(x, y, r.take(1), 1, count);
                if (!done)
                    return false;
                x += count < 0 ? -count : count;
            }
            if (!r.ok())
                return false;
        }
        return true;
    }

    bool raw_rows(const uint8_t* data, size_t size)
    {
        const int file_size = m_s.bytes_per_pixel;
        reader r(data, size);
        if (file_size == 1) {
            byte_plane out;
            // The result can go unused, because for one-byte pixels bytes takes the index buffer
            // and answers true.
            bytes(out);
            for (int y = 0; y < out.rows; ++y)
                if (!out.write(0, y, r.take(static_cast<size_t>(out.row_bytes)), out.row_bytes))
                    return false;
            return true;
        }
        pixel_plane out;
        if (!pixels(file_size, out))
            return false;
        mark_whole();
        for (int y = 0; y < out.height; ++y) {
            const uint8_t* row = r.take(static_cast<size_t>(out.width) * file_size);
            if (!row)
                return false;
            // Equal pixel sizes allow copying the row whole; otherwise every pixel passes through
            // ARGB on its way to the destination format.
            if (out.size == file_size) {
                std::memcpy(out.at(0, y), row, static_cast<size_t>(out.width) * file_size);
                continue;
            }
            for (int x = 0; x < out.width; ++x)
                out.put(x, y, file_pixel(row + x * file_size, file_size));
        }
        return true;
    }

    bool put_run(pixel_plane& out, int64_t x, int64_t y, uint32_t pixel, int64_t count)
    {
        // Both ends are tested before the first pixel is written, so a run crossing the edge is
        // refused as a whole and not clipped as in byte_plane. A count of 0 passes at any
        // position.
        if (count > 0 && (!out.inside(x, y) || !out.inside(x + count - 1, y)))
            return false;
        for (int64_t i = 0; i < count; ++i)
            out.put(x + i, y, pixel);
        return true;
    }

    bool put_list(pixel_plane& out, int64_t x, int64_t y, const uint8_t* pixels, int file_size, int64_t count)
    {
        // Takes literal pixels under the same edge rule as put_run; null is what a failed take
        // hands over.
        if (!pixels || (count > 0 && (!out.inside(x, y) || !out.inside(x + count - 1, y))))
            return false;
        for (int64_t i = 0; i < count; ++i)
            out.put(x + i, y, file_pixel(pixels + i * file_size, file_size));
        return true;
    }

    bool truecolor_run(const uint8_t* data, size_t size)
    {
        const int file_size = m_s.bytes_per_pixel;
        pixel_plane out;
        if (file_size < 2 || !pixels(file_size, out))
            return false;
        mark_whole();
        reader r(data, size);
        for (int y = 0; y < out.height; ++y) {
            const int packets = r.u8();
            int64_t x = 0;
            for (int p = 0; p < packets; ++p) {
                // Counts are 16 bits wide for 4-byte pixels and 8 bits for the others; reading the
                // wrong width would put the rest of the chunk out of step.
                int64_t count = file_size == 4 ? r.s16() : r.s8();
                if (!r.ok())
                    return false;
                // Negative counts are literal pixels for every pixel size.
                const bool literal = count < 0;
                if (count < 0)
                    count = -count;
                const bool done = literal
                    ? put_list(out, x, y, r.take(static_cast<size_t>(count) * file_size), file_size, count)
                    : put_run(out, x, y, one_pixel(r, file_size),
                              count);
                if (!done || !r.ok())
                    return false;
                x += count;
            }
            if (!r.ok())
                return false;
        }
        return true;
    }

    bool truecolor_delta(const uint8_t* data, size_t size)
    {
        const int file_size = m_s.bytes_per_pixel;
        pixel_plane out;
        if (file_size < 2 || !pixels(file_size, out))
            return false;
        mark_whole();
        reader r(data, size);
        int lines = r.u16();
        // Same line words as in word_delta, but skips and counts are in whole pixels, so x is a
        // column here and not a byte offset.
        int64_t y = 0;
        while (lines-- > 0 && r.ok()) {
            uint16_t word = 0;
            for (;;) {
                word = r.u16();
                if (!r.ok())
                    return false;
                if ((word & 0xC000) == 0xC000) {
                    y += 0x10000 - word;
                    continue;
                }
                // A last byte means nothing for pixels of more than one byte.
                if ((word & 0xC000) == 0x8000)
                    continue;
                break;
            }
            int64_t x = 0;
            for (int p = 0; p < word; ++p) {
                x += r.u8();
                const int count = r.s8();
                if (!r.ok())
                    return false;
                const int64_t n = count >= 0 ? count : -count;
                const bool done = count >= 0
                    ? put_list(out, x, y, r.take(static_cast<size_t>(n) * file_size), file_size, n)
                    : put_run(out, x, y, one_pixel(r, file_size), n);
                if (!done || !r.ok())
                    return false;
                x += n;
            }
            ++y;
        }
        return r.ok();
    }

    /// The largest unpacked size a chunk may state: room for a whole frame of
    /// 4-byte pixels twice over, with the encodings' headers and commands.
    uint64_t unpacked_limit() const
    {
        // Bounds the memory a file can ask for through its stated size: 320 by 200 allows 2 *
        // 64000 * 4 + 4096 = 516096 bytes. The arithmetic is done in 64 bits so that large sides
        // do not wrap.
        return 2 * static_cast<uint64_t>(m_s.width) * static_cast<uint64_t>(m_s.height) * 4 + 4096;
    }

    // An unpacked chunk. Its buffer is not cleared first, so that a stated
    // size costs memory only as far as the stream really fills it.
    struct unpacked_block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };

    // out.size comes in as the capacity of the buffer and goes out as the number of bytes really
    // produced. Later readers must be bounded by the second value, because the rest of the buffer
    // is uninitialised.
    bool inflate_into(const uint8_t* data, size_t size, unpacked_block& out)
    {
        z_stream z {};
        if (inflateInit(&z) != Z_OK)
            return false;
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        z.next_out = out.bytes.get();
        z.avail_out = static_cast<uInt>(out.size);
        // Z_FINISH asks for the whole stream in one call; zlib answers Z_BUF_ERROR if the input
        // ends or the output is full before the stream does.
        const int result = inflate(&z, Z_FINISH);
        out.size -= z.avail_out;
        inflateEnd(&z);
        // A stream cut short still gives what it unpacked; a corrupt one nothing.
        return result == Z_STREAM_END || result == Z_BUF_ERROR || result == Z_OK;
    }

    bool unpack(const uint8_t* data, size_t size, bool lzo, unpacked_block& out)
    {
        // Packed chunks begin with their unpacked size in 4 bytes, followed by the stream itself.
        // The size is checked against the limit before memory is requested.
        reader r(data, size);
        const uint32_t stated = r.u32();
        if (!r.ok() || stated > unpacked_limit())
            return false;
        // With nothrow, a failed allocation ends the chunk like malformed input does and throws
        // nothing out of the frame. At least one byte is requested, so a stated size of 0 still
        // gives a buffer.
        out.bytes.reset(new (std::nothrow) uint8_t[std::max<uint32_t>(stated, 1)]);
        if (!out.bytes)
            return false;
        out.size = stated;
        // The 4 bytes were read successfully, so size is at least 4 and the subtraction cannot
        // wrap.
        const uint8_t* packed = data + 4;
        const size_t packed_size = size - 4;
        if (!lzo)
            return inflate_into(packed, packed_size, out);
        // LZO takes the output capacity in this variable and puts the unpacked length back into
        // it.
        lzo_uint produced = stated;
        if (lzo1x_decompress_safe(packed, packed_size, out.bytes.get(), &produced, nullptr) != LZO_E_OK)
            return false;
        out.size = std::min<size_t>(produced, stated);
        return true;
    }

    bool zlib_chunk(const uint8_t* data, size_t size)
    {
        unpacked_block unpacked;
        if (!unpack(data, size, false, unpacked))
            return false;
        // The unpacked data is an ordinary chunk with a 6-byte header of its own. It is decoded
        // while unpacked is still in scope, since the handlers read straight from that buffer.
        reader r(unpacked.bytes.get(), unpacked.size);
        const uint32_t inner_size = r.u32();
        const uint16_t type = r.u16();
        if (!r.ok() || inner_size < chunk_header_size)
            return false;
        const size_t length = std::min<size_t>(inner_size - chunk_header_size, r.left());
        return decode_chunk(type, r.take(length), length, true);
    }

    bool sparse_chunk(const uint8_t* data, size_t size, bool lzo)
    {
        unpacked_block unpacked;
        if (!unpack(data, size, lzo, unpacked))
            return false;
        return sparse_blocks(unpacked.bytes.get(), unpacked.size);
    }

    bool sparse_blocks(const uint8_t* data, size_t size)
    {
        const int file_size = m_s.bytes_per_pixel;
        // Matters when the caller names none of the usual depths: with 0 bits, 4-byte files are
        // written as 4-byte pixels and the others as 2-byte ones. A result outside 2 to 4 is
        // refused by pixels.
        const int fallback = file_size < 4 && m_bits <= 23 ? 2 : (m_bits == 0 ? 4 : m_bits / 8);
        pixel_plane out;
        if (!pixels(fallback, out))
            return false;
        // Pixels are R5G6B5 here, with an alpha byte after each one if the file has 4-byte pixels.
        const size_t stride = file_size == 4 ? 3 : 2;
        // The pixel writer is chosen once per chunk, not for each pixel.
        using writer = void (*)(const uint8_t*, uint8_t*, int);
        const writer writers[2][3] = { { sparse_pixels<2, 2>, sparse_pixels<2, 3>, sparse_pixels<2, 4> },
                                       { sparse_pixels<3, 2>, sparse_pixels<3, 3>, sparse_pixels<3, 4> } };
        // The index stays within the table because pixels has accepted only sizes 2 to 4.
        const writer put = writers[stride == 3][out.size - 2];
        reader r(data, size);
        const uint32_t blocks = r.u32();
        for (uint32_t b = 0; b < blocks && r.ok(); ++b) {
            // The first value of a block's header is read just to step over it.
            r.u32();
            const uint32_t position = r.u32();
            const uint32_t extent = r.u32();
            if (!r.ok())
                return false;
            // Both values carry the horizontal part in the low half: position 0x00100020 is x 32
            // and y 16, and extent 0x00080040 is 64 pixels wide and 8 high. The 64-bit sums below
            // cannot wrap past the bounds test.
            const int64_t x = position & 0xFFFF, y = position >> 16;
            const int64_t width = extent & 0xFFFF, height = extent >> 16;
            if (x + width > out.width || y + height > out.height)
                return false;
            if (width > 0 && height > 0)
                add_rect(RECT { static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + width),
                                static_cast<LONG>(y + height) });
            for (int64_t row = 0; row < height; ++row) {
                int64_t column = 0;
                while (column < width) {
                    const int n = r.s8();
                    if (!r.ok())
                        return false;
                    // A negative count leaves -n pixels as the previous frame had them. Running
                    // past the block's edge this way simply ends the row, as nothing is written.
                    if (n < 0) {
                        column -= n;
                        continue;
                    }
                    // The writer called below has no bounds checks of its own, so this test and
                    // the block test above are what keep it inside the destination.
                    if (column + n > width)
                        return false;
                    const uint8_t* in = r.take(stride * static_cast<size_t>(n));
                    if (!in)
                        return false;
                    put(in, out.at(x + column, y + row), n);
                    column += n;
                }
            }
        }
        return r.ok();
    }

    // Unpacks an LZ stream whose units are pixels and whose window is the destination itself:
    // copies read pixels back from the output, in its format. When only rectangles are updated
    // they can also read pixels the previous frame left, so the caller must hand in the buffer
    // untouched between frames.
    bool pixel_lz(const uint8_t* data, size_t size, bool wide)
    {
        const int file_size = m_s.bytes_per_pixel;
        // Wide streams hold full-colour pixels of 4 or 3 bytes, the others R5G6B5 with or without
        // an alpha byte, depending on whether the file has 4-byte pixels.
        const int stream_size = wide ? (file_size == 4 ? 4 : 3) : (file_size == 4 ? 3 : 2);
        pixel_plane out;
        if (!pixels(wide ? stream_size : (file_size == 4 ? 4 : 2), out))
            return false;
        reader r(data, size);
        const bool whole = r.u8() & 1;
        r.take(3);
        const int64_t w = r.u16();
        const int64_t h = r.u16();
        // w and h come from the chunk and can be smaller than the image. Positions in the stream
        // count in rows of w pixels, so a wrong w would shift each copy.
        if (!r.ok() || w > out.width || h > out.height)
            return false;
        mark_whole();
        struct span_rect {
            int64_t left, top, right, bottom;
        };
        std::vector<span_rect> rects;
        if (!whole) {
            const int count = r.u16();
            // Checks that the list is complete, at 8 bytes a rectangle, before room for it is
            // reserved.
            if (!r.has(static_cast<size_t>(count) * 8))
                return false;
            rects.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                // Braces guarantee that the four reads run from left to right, which parentheses
                // would not. Right and bottom are inclusive, so they have to be less than w and h,
                // and equal edges mean a width or height of one pixel.
                span_rect s { r.u16(), r.u16(), r.u16(), r.u16() };
                if (s.left > s.right || s.top > s.bottom || s.right >= w || s.bottom >= h)
                    return false;
                rects.push_back(s);
            }
            // next_span moves from left to right within a row and relies on this order.
            std::stable_sort(rects.begin(), rects.end(),
                             [](const span_rect& a, const span_rect& b) { return a.left < b.left; });
        }
        const int64_t total = w * h;

        // Where the output goes: o is the destination pixel x + w * y.
        int64_t o = 0;
        int64_t span_end = total - 1;
        // An empty area counts as used up from the start. Both pixel writers test this before they
        // compute % w and / w, which would otherwise divide by zero.
        bool exhausted = total == 0;
        int64_t row = -1;
        int64_t column = 0;
        // Points into rects, which must not change from here on.
        std::vector<const span_rect*> row_rects;
        size_t row_at = 0;
        const auto next_span = [&]() {
            for (;;) {
                while (row_at < row_rects.size()) {
                    const span_rect* s = row_rects[row_at++];
                    // Rectangles that begin left of the column already reached are passed over for
                    // this row: after 0 to 9 has been filled, one spanning 5 to 14 is skipped
                    // there, because 5 is less than 10.
                    if (s->left < column)
                        continue;
                    o = s->left + w * row;
                    span_end = s->right + w * row;
                    column = s->right + 1;
                    return true;
                }
                if (++row >= h)
                    return false;
                column = 0;
                row_rects.clear();
                row_at = 0;
                for (const span_rect& s : rects)
                    if (s.top <= row && row <= s.bottom)
                        row_rects.push_back(&s);
            }
        };
        if (!whole && !exhausted)
            exhausted = !next_span();

        const auto advance = [&]() {
            // Moves the output one pixel on: within the current span, then to the next rectangle
            // row. For a whole frame the one span runs from 0 to total - 1 across row ends.
            if (o < span_end) {
                ++o;
                return;
            }
            if (whole)
                exhausted = true;
            else
                exhausted = !next_span();
        };
        const auto write_stream_pixel = [&]() {
            const uint8_t* p = r.take(static_cast<size_t>(stream_size));
            if (!p || exhausted)
                return false;
            uint32_t argb;
            if (wide)
                argb = file_pixel(p, stream_size);
            else
                argb = expand_565(le16(p), stream_size == 3 ? p[2] : 0xFF);
            // Splits the linear position again: with w = 320, position 1000 is column 40 of row 3.
            out.put(o % w, o / w, argb);
            advance();
            return true;
        };
        const auto copy_pixel = [&](int64_t from) {
            // The source may be any pixel of the w by h area, ahead of the output or outside the
            // rectangles too, but not beyond it.
            if (exhausted || from < 0 || from >= total)
                return false;
            // memmove because a distance of 0 makes source and target the same pixel, which memcpy
            // does not allow.
            std::memmove(out.at(o % w, o / w), out.at(from % w, from / w), static_cast<size_t>(out.size));
            advance();
            return true;
        };
        const auto extension = [&]() -> int64_t {
            int64_t sum = 0;
            for (;;) {
                const uint8_t b = r.u8();
                if (!r.ok())
                    return -1;
                // Long lengths continue in extra bytes: each 0 adds 255, and the first other byte
                // ends the sum. The bytes 0, 0, 7 give 517.
                sum += b == 0 ? 255 : b;
                if (b != 0)
                    return sum;
            }
        };

        while (r.has(1)) {
            const uint8_t t = r.u8();
            int64_t n = 0;
            int64_t d = 0;
            bool literal_after = false;
            bool backward = false;
            // Literal pixels: a code of 1 to 15 is the count itself, and 0 means 15 plus the
            // extension, so 0 followed by 7 gives 22.
            if (t < 16) {
                n = t;
                if (t == 0) {
                    const int64_t more = extension();
                    if (more < 0)
                        return false;
                    n = 15 + more;
                }
                for (int64_t i = 0; i < n; ++i)
                    if (!write_stream_pixel())
                        return false;
                continue;
            }
            if (t < 32) {
                n = t & 7;
                if (n == 0) {
                    const int64_t more = extension();
                    if (more < 0)
                        return false;
                    n = 7 + more;
                }
                const uint16_t word = r.u16();
                if (!r.ok())
                    return false;
                // A zero word ends the stream, and bytes left after it are ignored.
                if (word == 0)
                    return true;
                n += 1;
                // The low two bits of the word are flags and the rest is the distance: bit 0 asks
                // for one literal pixel after the copy, bit 1 reads the source towards lower
                // positions.
                literal_after = word & 1;
                backward = word & 2;
                if (t & 8) {
                    d = static_cast<int64_t>(word >> 2) - 1;
                    bool down = false;
                    if (!whole) {
                        down = d & 1;
                        d >>= 1;
                    }
                    // Copies a column of the image into a run of the output: the source steps by
                    // w, one row per pixel. The start is saved first because copy_pixel moves o.
                    const int64_t start = o;
                    for (int64_t k = 0; k < n; ++k)
                        if (!copy_pixel(down ? start + d + k * w : start - d - k * w))
                            return false;
                    if (literal_after && !write_stream_pixel())
                        return false;
                    continue;
                }
                // Distances in this form begin where those of the next one, at most 16383, leave
                // off.
                d = static_cast<int64_t>(word >> 2) + 16383;
            } else if (t < 64) {
                n = t & 31;
                if (n == 0) {
                    const int64_t more = extension();
                    if (more < 0)
                        return false;
                    n = 31 + more;
                }
                const uint16_t word = r.u16();
                if (!r.ok())
                    return false;
                literal_after = word & 1;
                backward = word & 2;
                d = word >> 2;
                n += 1;
                // Distances below 2048 with lengths of 2 to 7 have the shorter form below, so
                // lengths here go on from 8: code 33 with distance 100 gives 1 + 1 + 6 = 8.
                if (d < 2048)
                    n += 6;
            } else {
                // Short copy in two bytes. Code 77 followed by 5 gives a length of 2, a distance
                // of 3 + 8 * 5 = 43, and a literal pixel afterwards.
                n = t >> 5;
                d = ((t >> 2) & 7) + 8 * static_cast<int64_t>(r.u8());
                if (!r.ok())
                    return false;
                literal_after = t & 1;
                backward = t & 2;
            }
            int64_t direction = -1;
            if (!whole) {
                // In a partial update the lowest distance bit picks the direction, since pixels
                // ahead may still hold the previous frame. A distance of 43 then reads from o +
                // 21, whereas in a whole frame it reads from o - 43.
                if (d & 1)
                    direction = 1;
                d >>= 1;
            }
            // Fixed before the loop, because o moves with each pixel copied. Going one pixel at a
            // time lets a copy read its own output: distance 1 and length 5 in a whole frame
            // repeat the previous pixel five times.
            const int64_t source = o + direction * d;
            for (int64_t k = 0; k < n; ++k)
                if (!copy_pixel(backward ? source - k : source + k))
                    return false;
            if (literal_after && !write_stream_pixel())
                return false;
        }
        // Running out of data between two commands is accepted as the end, even without the
        // closing zero word.
        return true;
    }

    static uint32_t one_pixel(reader& r, int file_size)
    {
        const uint8_t* p = r.take(static_cast<size_t>(file_size));
        // A short read gives 0, so callers test r.ok afterwards to tell it from a black pixel.
        return p ? file_pixel(p, file_size) : 0;
    }

    flic_decoder::state& m_s;
    std::vector<RECT>& m_changed;
    uint8_t* m_destination;
    int m_pitch;
    int m_bits;
    int m_row_step;
    bool m_whole = false;
};

} // namespace

flic_decoder::flic_decoder() = default;

// Defined here, where state is a complete type, as an owning pointer to it needs that to destroy
// it.
flic_decoder::~flic_decoder() = default;

void flic_decoder::close()
{
    m_state.reset();
    m_changed.clear();
}

bool flic_decoder::open(ifile* file, int stream, int row_step)
{
    // Closes first, and the new state is handed over only at the very end, so a failed open leaves
    // the decoder closed and not half filled.
    close();
    if (!file)
        return false;
    try {
        auto s = std::make_unique<state>();
        // The whole header is kept for header(). The fields read below reach up to byte 83, so
        // header_size has to be at least 84.
        if (file->seek_to_start() != 0 || file->read(s->header, header_size) != header_size)
            return false;
        const uint8_t* h = s->header;
        s->type = le16(h + 4);
        if (s->type != type_fli && s->type != 0xAF12 && s->type != 0xAF44 && s->type != 0xAF88
            && s->type != 0xAF89)
            return false;
        s->frame_count = le16(h + 6);
        s->width = le16(h + 8);
        s->height = le16(h + 10);
        if (s->width > max_side || s->height > max_side)
            return false;
        if (s->type == type_fli) {
            s->depth = 8;
            s->bytes_per_pixel = 1;
            const int speed = std::max<int>(le16(h + 16), 1);
            // This type counts its speed in 1/70 second, turned into milliseconds here: 5 gives
            // 500 / 7 = 71. A speed of 0 is raised to 1.
            s->delay = std::max(speed * 100 / 7, 1);
            s->first_frame = header_size;
        } else {
            s->depth = le16(h + 12);
            // Adding 1 lets a depth of 15 count as 2 bytes: 16 / 8 = 2. Depths 8, 16, 24 and 32
            // still give 1, 2, 3 and 4.
            s->bytes_per_pixel = (s->depth + 1) / 8;
            if (s->bytes_per_pixel < 1 || s->bytes_per_pixel > 4)
                return false;
            const uint32_t speed = std::max<uint32_t>(le32(h + 16), 1);
            s->delay = static_cast<int>(std::min<uint32_t>(speed, 0x7FFFFFFF));
            s->first_frame = le32(h + 80);
        }
        // The file's real length, whatever the header says it is.
        const int length = file->get_length();
        // Makes sure the subtraction for the buffer size below cannot wrap.
        if (length < 0 || s->first_frame > static_cast<uint32_t>(length))
            return false;
        // Starts at index 0 everywhere, so a first frame that covers just part of the image has
        // defined indexes to build on.
        if (s->bytes_per_pixel == 1)
            s->indexes.assign(static_cast<size_t>(s->width) * s->height, 0);
        if (stream) {
            s->file = file;
        } else {
            s->data.resize(static_cast<size_t>(length) - s->first_frame);
            // The buffer starts at the first frame, so position counts from there and not from the
            // start of the file.
            if (file->seek(s->first_frame, 0) != s->first_frame)
                return false;
            if (!s->data.empty() && file->read(s->data.data(), static_cast<int>(s->data.size()))
                    != static_cast<int>(s->data.size()))
                return false;
        }
        s->current = -1;
        m_row_step = row_step;
        m_state = std::move(s);
        return true;
    } catch (const CFileExException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool flic_decoder::rewind_stream()
{
    try {
        // Streaming depends on the file's own read position, so going back to frame 0 must move
        // it; in memory, decode_next_frame resets position by itself.
        return m_state->file->seek(m_state->first_frame, 0) == m_state->first_frame;
    } catch (const CFileExException&) {
        return false;
    }
}

// Answers 0 when the call went through and 1 when nothing is open, the stream cannot be rewound or
// memory for a streamed frame runs out. A damaged frame still answers 0 and counts as the current
// one.
int flic_decoder::decode_next_frame(void* destination, int pitch, int destination_bits)
{
    if (!m_state)
        return 1;
    state& s = *m_state;
    if (s.frame_count == 0)
        return 0;
    const int last = s.frame_count - 1;
    std::vector<uint8_t> streamed;
    const uint8_t* frame = nullptr;
    size_t frame_size = 0;
    int index = 0;
    if (!s.file) {
        if (s.current == -1 || (s.current >= last && m_loop)) {
            index = 0;
            s.position = 0;
        } else if (s.current < last) {
            index = s.current + 1;
        } else {
            // Without the loop flag the last frame stays.
            return 0;
        }
        const size_t left = s.data.size() - std::min(s.position, s.data.size());
        frame = s.data.data() + (s.data.size() - left);
        if (left >= frame_header_size) {
            const uint32_t stated = le32(frame);
            // The stated size includes the 16-byte header, so smaller values are raised to that,
            // and larger ones are cut to the data left.
            frame_size = std::min<size_t>(std::max<uint32_t>(stated, frame_header_size), left);
        } else {
            frame_size = left;
        }
        // Advances by at least one byte even at the end of the data, which is why position is
        // clamped above.
        s.position += std::max<size_t>(frame_size, 1);
    } else {
        if (s.current >= 0 && s.current < last) {
            index = s.current + 1;
        } else {
            index = 0;
            if (!rewind_stream())
                return 1;
        }
        try {
            uint8_t header[frame_header_size];
            const int got = s.file->read(header, frame_header_size);
            if (got == frame_header_size) {
                const uint32_t position = s.file->seek(0, 1);
                const int length = s.file->get_length();
                const size_t left = length > 0 && static_cast<uint32_t>(length) > position
                    ? static_cast<uint32_t>(length) - position
                    : 0;
                const uint32_t stated = le32(header);
                // The body is cut to what the file still holds before the buffer is sized, so a
                // wrong frame size cannot demand more memory than the file is long.
                const size_t body = std::min<size_t>(stated > frame_header_size ? stated - frame_header_size : 0, left);
                streamed.resize(frame_header_size + body);
                std::memcpy(streamed.data(), header, frame_header_size);
                const int read = body > 0 ? s.file->read(streamed.data() + frame_header_size, static_cast<int>(body)) : 0;
                // A short read shrinks the frame to the bytes that arrived, and a negative result
                // counts as none; the chunks that are complete can still be decoded.
                streamed.resize(frame_header_size + static_cast<size_t>(std::max(read, 0)));
                frame = streamed.data();
                frame_size = streamed.size();
            }
        } catch (const CFileExException&) {
            // A read error becomes an empty frame: the index moves on below and the picture stays
            // as it was.
            frame_size = 0;
        } catch (const std::bad_alloc&) {
            return 1;
        }
    }
    s.current = index;
    // The list describes one frame only, so the caller has to use it before decoding the next.
    m_changed.clear();
    if (frame_size < frame_header_size)
        return 0;
    frame_decoder decoder(s, m_changed, static_cast<uint8_t*>(destination), pitch, destination_bits, m_row_step);
    // A block of another type passes as a frame that changes nothing.
    if (le16(frame + 4) == frame_type)
        decoder.decode_frame(frame + frame_header_size, frame_size - frame_header_size, le16(frame + 6));
    decoder.expand_indexes();
    return 0;
}

// Prepares for a frame without showing it: afterwards the next decode_next_frame yields it. From
// current frame 2, seeking 5 decodes 3 and 4 and leaves 5 to the caller. Answers 1 on success and
// 0 on failure.
int flic_decoder::seek_frame(int frame, void* destination, int pitch, int destination_bits)
{
    if (!m_state)
        return 0;
    state& s = *m_state;
    if (frame == s.current + 1)
        return 1;
    frame = std::min(frame, s.frame_count);
    if (frame <= 0) {
        // Enough to restart: with -1, decode_next_frame goes back to the first frame by itself, in
        // memory as well as when streaming.
        s.current = -1;
        return 1;
    }
    // Deltas cannot be undone, so going back means decoding again from the first frame.
    if (frame - 1 < s.current) {
        s.current = -1;
        if (s.file && !rewind_stream())
            return 0;
        // Pixels a delta never touches again must not keep the later frame's colours.
        std::fill(s.indexes.begin(), s.indexes.end(), 0);
    }
    while (s.current < frame - 1) {
        const int before = s.current;
        // A decode that reports success without moving the index would repeat forever, so it ends
        // the seek as a failure.
        if (decode_next_frame(destination, pitch, destination_bits) != 0 || s.current == before)
            return 0;
    }
    return 1;
}

void flic_decoder::mark_all_changed()
{
    // Useful after seek_frame, which can decode several frames while the list keeps just the last
    // one's rectangles. Without an open animation the list ends up empty.
    m_changed.clear();
    if (m_state)
        m_changed.push_back(RECT { 0, 0, m_state->width, m_state->height });
}

int flic_decoder::type() const
{
    return m_state ? m_state->type : 0;
}

int flic_decoder::frame_count() const
{
    return m_state ? m_state->frame_count : 0;
}

int flic_decoder::width() const
{
    return m_state ? m_state->width : 0;
}

int flic_decoder::height() const
{
    return m_state ? m_state->height : 0;
}

int flic_decoder::delay() const
{
    return m_state ? m_state->delay : 0;
}

int flic_decoder::current_index() const
{
    return m_state ? m_state->current : -1;
}

int flic_decoder::depth() const
{
    return m_state ? m_state->depth : 0;
}

int flic_decoder::bytes_per_pixel() const
{
    return m_state ? m_state->bytes_per_pixel : 0;
}

const uint8_t* flic_decoder::header() const
{
    // Points into the state, as palette() does, so the pointer is valid only until close or the
    // next open.
    return m_state ? m_state->header : nullptr;
}

const uint32_t* flic_decoder::palette() const
{
    return m_state ? m_state->palette : nullptr;
}

} // namespace yarro3d
