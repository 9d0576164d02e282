#pragma once

// Reads FLIC animations: the classic container with its 8-bit chunks and the
// 16-, 24- and 32-bit chunk family (runs, deltas, zlib and LZO1X sparse
// blocks, pixel LZ), frame by frame into a caller's pixel buffer.

#include "platform/win32/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace yarro3d {

class ifile;

class KAV_EXPORT flic_decoder {
public:
    static constexpr int header_size = 128;
    /// Frames wider or taller than this are refused at open.
    static constexpr int max_side = 8192;

    flic_decoder();
    flic_decoder(const flic_decoder&) = delete;
    flic_decoder& operator=(const flic_decoder&) = delete;
    ~flic_decoder();

    /// Reads the header; in memory mode (stream 0) also all frame data, after
    /// which the file is not needed. In stream mode the file must stay open
    /// while the decoder is; the decoder never closes or releases it. False
    /// for an unknown type or depth, a size out of range or a short file.
    bool open(ifile* file, int stream, int row_step);
    void close();
    bool is_open() const { return m_state != nullptr; }

    /// Decodes the next frame into destination (height rows pitch bytes apart;
    /// pitch -1: the frame's own row length). destination_bits 32, 24 or 16
    /// name the buffer's pixel format (A8R8G8B8, R8G8B8, R5G6B5); 0 leaves it to
    /// each chunk. 0 normally, 1 when closed or a frame buffer cannot be had.
    /// Outside data ends the frame's decoding where it is found; what was
    /// written stays.
    int decode_next_frame(void* destination, int pitch, int destination_bits);
    /// 1 when the destination shows frame (1-based), or the decoder was rewound
    /// (frame <= 0); 0 when closed or a stream could not be set back.
    int seek_frame(int frame, void* destination, int pitch, int destination_bits);

    int type() const;
    int frame_count() const;
    int width() const;
    int height() const;
    /// Milliseconds, at least 1.
    int delay() const;
    /// -1 before the first frame.
    int current_index() const;
    int depth() const;
    int bytes_per_pixel() const;
    /// The 128 header bytes as read; null when closed.
    const uint8_t* header() const;
    /// 256 entries 0x00RRGGBB.
    const uint32_t* palette() const;

    void set_loop(int loop) { m_loop = loop; }
    int loop() const { return m_loop; }
    /// What the last frame changed (right and bottom exclusive).
    const std::vector<RECT>& changed_rects() const { return m_changed; }
    /// Makes the whole frame the changed list.
    void mark_all_changed();

    struct state;

private:
    bool rewind_stream();

    int m_row_step = 1;
    std::unique_ptr<state> m_state;
    int m_loop = 0;
    std::vector<RECT> m_changed;
};

} // namespace yarro3d
