#pragma once

#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/bitmap_image_decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav {
class Stream;
}

struct mng_data_struct;

/// Decodes MNG and JNG animations (and PNG pictures) through libmng into a
/// BitmapImage with one frame per animation frame. init reads the whole
/// stream; decode_frame draws every frame, each into its own buffer, made
/// when libmng first draws into it, and gives each frame the delay libmng
/// waits after it (from the file's ticks per second and FRAM delays).
/// Pictures with alpha are 32-bit BGRA, all others 24-bit BGR. An MNG whose
/// embedded images are larger than its frame, or magnified past what libmng
/// may take for it, is refused before libmng reads it. Once its frames are
/// drawn the decoder lets libmng and the file's bytes go: it holds its frames
/// and nothing else.
class MNGDecoder final : public zel::BitmapImageDecoder {
public:
    MNGDecoder() = default;
    ~MNGDecoder() override;

    /// Reads the stream with libmng and returns the picture's description (its
    /// type is 0 when libmng refused or never reached the header). Throws
    /// std::logic_error when libmng cannot be set up.
    zel::decoder_param init(std::shared_ptr<kav::Stream> stream, const zel::decoder_param* request) override;
    /// Draws all frames; empty before init and when the data broke off before
    /// the last frame.
    std::shared_ptr<zel::Image> decode_frame() override;

    /// Most bytes a picture's declared frames may take together; pictures
    /// above it are refused when their header is read.
    static constexpr std::uint64_t memory_limit = 256ull << 20;
    /// What each frame costs besides its pixels, counted against the limit, so
    /// that tiny pictures cannot declare millions of frames.
    static constexpr std::uint64_t frame_overhead = 4096;
    /// The longest delay a frame keeps (an hour): delays are held in
    /// microseconds in a long.
    static constexpr std::uint64_t max_delay_ms = 3'600'000;

    /// The most bytes libmng's blocks for one decoder may take together: an
    /// image object holds at most 8 bytes a pixel (16-bit RGBA) of a picture
    /// whose frame, at 4 bytes a pixel, fits memory_limit. A block past it
    /// (a size libmng's own arithmetic wrapped) is refused, with a trace line,
    /// and libmng gives up.
    static constexpr std::uint64_t libmng_memory_limit = 2 * memory_limit;
    /// Within that, what libmng may take for a picture once its frame is
    /// known: a few image objects of the frame's size at 8 bytes a pixel
    /// (the one drawn, the one it is drawn from, a delta's base and a stored
    /// one), and besides them zlib's window and state, its row buffers and the
    /// chunks it keeps (measured at under 1 MiB for the animations of the
    /// tests and examples). A picture of 8 x 8 so cannot have libmng take
    /// hundreds of megabytes for an embedded image or a magnification.
    static constexpr std::uint64_t libmng_frame_objects = 4;
    static constexpr std::uint64_t libmng_base_bytes = 16ull << 20;
    /// What libmng may take for a picture whose frame is width x height.
    static std::uint64_t libmng_limit_for(std::uint64_t width, std::uint64_t height);

    /// The links that begin each block libmng takes through the decoder, and
    /// its size; the decoder's own one heads the list of its handle's blocks,
    /// its size the bytes they take together, and holds their limit.
    struct alignas(std::max_align_t) Block {
        Block* previous = nullptr;
        Block* next = nullptr;
        std::size_t size = 0;
        std::uint64_t limit = libmng_memory_limit;
    };

private:
    // libmng's callbacks, which reach the decoder through the handle's user data.
    friend struct MngCallbacks;

    /// Reads the stream into m_data; throws std::logic_error past memory_limit.
    void read_whole_stream();
    /// Frees libmng's handle, what it still holds and the file's bytes.
    void let_libmng_go();
    void* canvas_line(std::uint32_t line);
    /// libmng waits before the next frame: the frame drawn last is complete.
    void frame_shown(std::uint32_t milliseconds);
    /// The delay of the wait that came gives the frame drawn last its delay.
    void keep_pending_delay();
    /// Gives every frame a delay, those libmng asked no wait for included.
    void fill_delays();
    /// Appends a frame holding a copy of the image's last one; false when it
    /// cannot be made.
    bool add_frame(zel::BitmapImage& image);

    std::shared_ptr<kav::Stream> m_stream;
    mng_data_struct* m_handle = nullptr;
    /// The header's frame count, 0 when it leaves the count open.
    std::uint64_t m_declared_frames = 0;
    /// The most frames made: the declared count, or what memory_limit allows.
    std::uint64_t m_frame_limit = 0;
    /// The file's ticks per second.
    std::uint64_t m_ticks = 0;
    /// libmng's frame number when the last line was drawn.
    std::uint64_t m_lines_frame = 0;
    /// Frames ended by a wait without a new frame number (files without FRAM chunks).
    std::uint64_t m_timer_frames = 0;
    /// A wait came since the last line, with the delay it asked for (-1: none yet).
    bool m_timer_passed = false;
    long m_pending_delay = -1;
    /// The buffer the last line went to.
    std::uint64_t m_lines_buffer = 0;
    /// Frame buffers the image holds: the first is made with the image.
    std::uint64_t m_buffers = 1;
    /// The stream's bytes, which libmng reads from (see bound_loops).
    std::vector<std::uint8_t> m_data;
    std::size_t m_position = 0;
    /// Set once a frame could not be made: lines go to the spare row from then
    /// on, and the display ends at libmng's next return.
    bool m_stop = false;
    /// Set when the display reached the end of the file.
    bool m_ended = false;
    /// Set when the display went past the end of the file, starting over.
    bool m_passed_end = false;
    /// Set once decode_frame drew the frames (or failed to): libmng is gone.
    bool m_drawn = false;
    bool m_drawn_whole = false;
    /// The frame libmng draws into, and its index.
    std::shared_ptr<zel::BitmapImage> m_canvas;
    std::uint64_t m_canvas_index = 0;
    /// Where lines go that have no frame to go to.
    std::vector<std::uint8_t> m_spare_row;
    /// The blocks libmng holds for the handle (see Block), freed with the decoder.
    Block m_blocks;
};
