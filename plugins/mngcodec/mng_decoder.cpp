#include "plugins/mngcodec/mng_decoder.h"

#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/il/bitmap_image.h"

#include <libmng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr mng_uint8 color_type_grey_alpha = 4;
constexpr mng_uint8 color_type_rgba = 6;
constexpr mng_uint8 jng_color_type_grey_alpha = 12;
constexpr mng_uint8 jng_color_type_rgba = 14;

bool has_alpha(mng_uint8 color_type)
{
    return color_type == color_type_grey_alpha || color_type == color_type_rgba
        || color_type == jng_color_type_grey_alpha || color_type == jng_color_type_rgba;
}

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void put_be32(std::uint8_t* p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

/// Lowers the iteration counts of an MNG's LOOP chunks so that nested loops
/// together repeat no more often than the animation declares frames. libmng
/// plays loops inside one display call, and one without delays would spin
/// there for up to 2^31 iterations per level.
void bound_loops(std::vector<std::uint8_t>& file)
{
    static constexpr std::uint8_t signature[] = { 0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    if (file.size() < sizeof signature || std::memcmp(file.data(), signature, sizeof signature) != 0)
        return;
    std::uint64_t budget = 1;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> open; // nest level, iterations
    std::size_t at = sizeof signature;
    while (file.size() - at >= 12) {
        const std::uint32_t length = be32(&file[at]);
        if (length > file.size() - at - 12)
            return;
        std::uint8_t* name = &file[at + 4];
        std::uint8_t* data = name + 4;
        if (std::memcmp(name, "MHDR", 4) == 0 && length >= 20) {
            budget = be32(data + 16);
            if (budget == 0)
                budget = 1;
        } else if ((std::memcmp(name, "LOOP", 4) == 0 && length >= 5) || (std::memcmp(name, "ENDL", 4) == 0 && length >= 1)) {
            const std::uint8_t level = data[0];
            while (!open.empty() && open.back().first >= level)
                open.pop_back();
            if (name[0] == 'L') {
                std::uint64_t repeated = 1;
                for (const auto& loop : open)
                    repeated *= loop.second;
                const std::uint64_t allowed = repeated >= budget ? 1 : budget / repeated;
                std::uint64_t iterations = be32(data + 1);
                if (iterations > allowed) {
                    iterations = allowed;
                    put_be32(data + 1, static_cast<std::uint32_t>(iterations));
                    put_be32(data + length, static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), name, length + 4)));
                }
                open.emplace_back(level, iterations ? iterations : 1);
            }
        }
        at += 12 + std::size_t(length);
    }
}

/// Why an MNG may not be read: an embedded image (IHDR, JHDR, BASI, or the
/// block a DHDR changes) larger than the frame its MHDR declares, or a
/// magnification (MAGN) that would have an image of the frame's size take
/// more than libmng may take for the picture, or that names objects up to
/// the last id, 65535 (libmng counts through them with a 16-bit counter,
/// which never passes it: the display would never end). libmng makes an
/// image's object as large as its header declares, so this is decided before
/// it reads the file. Empty when the file may be read (and for files that are
/// no MNG).
std::string refusal_of_embedded_images(const std::vector<std::uint8_t>& file)
{
    static constexpr std::uint8_t signature[] = { 0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    if (file.size() < sizeof signature || std::memcmp(file.data(), signature, sizeof signature) != 0)
        return {};
    std::uint64_t frame_width = 0;
    std::uint64_t frame_height = 0;
    bool framed = false;
    char text[160];
    std::size_t at = sizeof signature;
    while (file.size() - at >= 12) {
        const std::uint32_t length = be32(&file[at]);
        if (length > file.size() - at - 12)
            break;
        const std::uint8_t* name = &file[at + 4];
        const std::uint8_t* data = name + 4;
        const auto is = [&](const char* chunk) { return std::memcmp(name, chunk, 4) == 0; };
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        if (is("MHDR") && length >= 8) {
            frame_width = be32(data);
            frame_height = be32(data + 4);
            framed = true;
        } else if ((is("IHDR") || is("JHDR") || is("BASI")) && length >= 8) {
            width = be32(data);
            height = be32(data + 4);
        } else if (is("DHDR") && length >= 12) {
            width = be32(data + 4);
            height = be32(data + 8);
        } else if (is("MAGN") && length >= 4 && be16(data + 2) == 0xFFFF) {
            return "a magnification of the objects up to 65535";
        } else if (is("MAGN") && length >= 7 && framed) {
            // First and last object, then the method and factor across, the
            // factor down (the same when left out) ... and the method down.
            const std::uint64_t across = data[4] == 0 ? 1 : std::max<std::uint16_t>(be16(data + 5), 1);
            const std::uint8_t down_method = length >= 18 ? data[17] : data[4];
            const std::uint64_t down = down_method == 0 ? 1
                : length >= 9                           ? std::max<std::uint16_t>(be16(data + 7), 1)
                                                        : across;
            // In floating point: the product of four 32- and 16-bit factors may not fit 64 bits.
            const double bytes = static_cast<double>(frame_width) * static_cast<double>(across)
                * static_cast<double>(frame_height) * static_cast<double>(down) * 8;
            if (bytes > static_cast<double>(MNGDecoder::libmng_limit_for(frame_width, frame_height))) {
                std::snprintf(text, sizeof text, "a magnification of %llu x %llu of its frame of %llu x %llu",
                    static_cast<unsigned long long>(across), static_cast<unsigned long long>(down),
                    static_cast<unsigned long long>(frame_width), static_cast<unsigned long long>(frame_height));
                return text;
            }
        }
        if (framed && (width > frame_width || height > frame_height)) {
            std::snprintf(text, sizeof text, "an embedded image of %llu x %llu, larger than its frame of %llu x %llu",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                static_cast<unsigned long long>(frame_width), static_cast<unsigned long long>(frame_height));
            return text;
        }
        at += 12 + std::size_t(length);
    }
    return {};
}

// Every block libmng asks for is linked into the list of the decoder whose
// libmng call runs on this thread (a CurrentBlocks sets it for the call), so
// that what libmng leaves behind when its handle is cleaned up can be freed:
// it keeps the row buffers of an image whose data breaks off.
thread_local MNGDecoder::Block* t_blocks = nullptr;

mng_ptr allocate(mng_size_t size)
{
    MNGDecoder::Block* head = t_blocks;
    if (!head)
        return nullptr;
    if (head->size > head->limit || size > head->limit - head->size) {
        kav::tracef("MNGDecoder", __LINE__, "libmng asked for %zu bytes more, past the limit of %llu: refused\n",
            static_cast<std::size_t>(size), static_cast<unsigned long long>(head->limit));
        return nullptr;
    }
    auto* block = static_cast<MNGDecoder::Block*>(std::calloc(1, sizeof(MNGDecoder::Block) + size));
    if (!block)
        return nullptr;
    block->size = size;
    head->size += size;
    block->previous = head;
    block->next = head->next;
    if (head->next)
        head->next->previous = block;
    head->next = block;
    return block + 1;
}

void release(mng_ptr memory, mng_size_t)
{
    if (!memory)
        return;
    auto* block = static_cast<MNGDecoder::Block*>(memory) - 1;
    // Blocks are given back during a call of the decoder that took them.
    if (t_blocks)
        t_blocks->size -= block->size;
    block->previous->next = block->next;
    if (block->next)
        block->next->previous = block->previous;
    std::free(block);
}

/// Makes a decoder's list the one libmng's blocks go to while it lives.
class CurrentBlocks {
public:
    explicit CurrentBlocks(MNGDecoder::Block& list)
        : m_outer(std::exchange(t_blocks, &list))
    {
    }
    ~CurrentBlocks() { t_blocks = m_outer; }
    CurrentBlocks(const CurrentBlocks&) = delete;
    CurrentBlocks& operator=(const CurrentBlocks&) = delete;

private:
    MNGDecoder::Block* m_outer;
};

}

struct MngCallbacks {
    static MNGDecoder& of(mng_handle handle)
    {
        return *static_cast<MNGDecoder*>(mng_get_userdata(handle));
    }

    static mng_bool open_stream(mng_handle handle)
    {
        return of(handle).m_stream ? MNG_TRUE : MNG_FALSE;
    }

    static mng_bool close_stream(mng_handle)
    {
        return MNG_TRUE;
    }

    static mng_bool read_data(mng_handle handle, mng_ptr buffer, mng_uint32 length, mng_uint32p read)
    {
        MNGDecoder& decoder = of(handle);
        *read = 0;
        if (!decoder.m_stream)
            return MNG_FALSE;
        const std::size_t left = decoder.m_data.size() - decoder.m_position;
        const std::size_t count = length < left ? length : left;
        std::memcpy(buffer, decoder.m_data.data() + decoder.m_position, count);
        decoder.m_position += count;
        *read = static_cast<mng_uint32>(count);
        return MNG_TRUE;
    }

    static mng_bool process_header(mng_handle handle, mng_uint32, mng_uint32)
    {
        MNGDecoder& decoder = of(handle);
        const std::uint64_t width = mng_get_imagewidth(handle);
        const std::uint64_t height = mng_get_imageheight(handle);
        const std::uint64_t frames = mng_get_framecount(handle);
        const bool alpha = has_alpha(mng_get_colortype(handle));
        const std::uint64_t pixel_bytes = alpha ? 4 : 3;
        // The declared count is all that bounds the frames made, so a file that
        // claims more than memory can hold is refused here, before any is made.
        const std::uint64_t limit = MNGDecoder::memory_limit;
        if (width == 0 || height == 0 || width > limit || height > limit
            || width * height * pixel_bytes + MNGDecoder::frame_overhead > limit / (frames ? frames : 1)) {
            kav::tracef("MNGDecoder", __LINE__, "picture of %llux%llu with %llu frames is too large\n",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                static_cast<unsigned long long>(frames));
            return MNG_FALSE;
        }
        // A count of 0 leaves it open (as ImageMagick writes MNG files): the
        // frames are counted as libmng draws them, as many as memory allows.
        decoder.m_declared_frames = frames;
        decoder.m_frame_limit = frames ? frames : limit / (width * height * pixel_bytes + MNGDecoder::frame_overhead);
        decoder.m_ticks = mng_get_ticks(handle);
        decoder.m_blocks.limit = MNGDecoder::libmng_limit_for(width, height);
        decoder.m_param.width = static_cast<long>(width);
        decoder.m_param.height = static_cast<long>(height);
        decoder.m_param.frames = frames ? static_cast<long>(frames) : 1;
        decoder.m_param.type = alpha ? zel::bimage_a8r8g8b8 : zel::bimage_r8g8b8;
        decoder.m_spare_row.assign(width * pixel_bytes, 0);
        return mng_set_canvasstyle(handle, alpha ? MNG_CANVAS_BGRA8 : MNG_CANVAS_BGR8) == MNG_NOERROR ? MNG_TRUE
                                                                                                    : MNG_FALSE;
    }

    static mng_ptr get_canvas_line(mng_handle handle, mng_uint32 line)
    {
        return of(handle).canvas_line(line);
    }

    static mng_bool refresh(mng_handle, mng_uint32, mng_uint32, mng_uint32, mng_uint32)
    {
        return MNG_TRUE;
    }

    static mng_uint32 get_tick_count(mng_handle)
    {
        return 0;
    }

    static mng_bool set_timer(mng_handle handle, mng_uint32 milliseconds)
    {
        of(handle).frame_shown(milliseconds);
        return MNG_TRUE;
    }

    static mng_bool process_mend(mng_handle handle, mng_uint32 done, mng_uint32)
    {
        // The frames are all drawn after one pass. A repeating animation goes
        // on only until the wait after its last frame, which gives that frame's
        // delay (canvas_line ends the display at the first line drawn again);
        // it is never played a third time, which could go on for ever without delays.
        if (done < 1)
            return MNG_TRUE;
        MNGDecoder& decoder = of(handle);
        decoder.m_passed_end = true;
        if (done < 2)
            return MNG_TRUE;
        decoder.m_ended = true;
        return MNG_FALSE;
    }

    static mng_bool error(mng_handle, mng_int32, mng_int8, mng_chunkid chunk, mng_uint32 sequence, mng_int32,
        mng_int32, mng_pchar)
    {
        char name[5];
        for (int i = 0; i < 4; ++i) {
            const auto c = static_cast<unsigned char>(static_cast<std::uint32_t>(chunk) >> (24 - 8 * i));
            name[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        name[4] = '\0';
        kav::tracef("MNGDecoder", __LINE__, "error playing chunk %s (%d)\n", name, static_cast<int>(sequence));
        return MNG_FALSE;
    }
};

std::uint64_t MNGDecoder::libmng_limit_for(std::uint64_t width, std::uint64_t height)
{
    // Sides past the frames' limit are refused anyway; cut, they cannot wrap.
    width = std::min(width, memory_limit);
    height = std::min(height, memory_limit);
    const std::uint64_t pixels = width > libmng_memory_limit / std::max<std::uint64_t>(height, 1)
        ? libmng_memory_limit
        : width * height;
    if (pixels > (libmng_memory_limit - libmng_base_bytes) / (libmng_frame_objects * 8))
        return libmng_memory_limit;
    return libmng_base_bytes + libmng_frame_objects * 8 * pixels;
}

MNGDecoder::~MNGDecoder()
{
    CurrentBlocks current(m_blocks);
    let_libmng_go();
}

void MNGDecoder::let_libmng_go()
{
    if (m_handle)
        mng_cleanup(&m_handle);
    while (m_blocks.next)
        release(m_blocks.next + 1, 0);
    std::vector<std::uint8_t>().swap(m_data);
    m_position = 0;
}

zel::decoder_param MNGDecoder::init(std::shared_ptr<kav::Stream> stream, const zel::decoder_param*)
{
    CurrentBlocks current(m_blocks);
    m_declared_frames = 0;
    m_frame_limit = 0;
    m_ticks = 0;
    m_lines_frame = 0;
    m_timer_frames = 0;
    m_timer_passed = false;
    m_lines_buffer = 0;
    m_pending_delay = -1;
    m_delays.clear();
    m_stop = false;
    m_ended = false;
    m_passed_end = false;
    m_drawn = false;
    m_drawn_whole = false;
    m_canvas.reset();
    m_buffers = 1;
    m_blocks.limit = libmng_memory_limit;
    if (m_handle)
        mng_reset(m_handle);
    else
        m_handle = mng_initialize(this, allocate, release, MNG_NULL);
    if (!m_handle)
        kav::throw_traced(std::logic_error("Cannot initialize libmng."), "MNGDecoder", __LINE__);

    mng_set_usebkgd(m_handle, MNG_TRUE);
    mng_setcb_errorproc(m_handle, MngCallbacks::error);
    mng_setcb_openstream(m_handle, MngCallbacks::open_stream);
    mng_setcb_closestream(m_handle, MngCallbacks::close_stream);
    mng_setcb_readdata(m_handle, MngCallbacks::read_data);
    mng_setcb_processheader(m_handle, MngCallbacks::process_header);
    mng_setcb_getcanvasline(m_handle, MngCallbacks::get_canvas_line);
    mng_setcb_refresh(m_handle, MngCallbacks::refresh);
    mng_setcb_gettickcount(m_handle, MngCallbacks::get_tick_count);
    mng_setcb_settimer(m_handle, MngCallbacks::set_timer);
    mng_setcb_processmend(m_handle, MngCallbacks::process_mend);

    m_stream = std::move(stream);
    read_whole_stream();
    if (const std::string refusal = refusal_of_embedded_images(m_data); !refusal.empty()) {
        kav::tracef("MNGDecoder", __LINE__, "%s: the picture is refused\n", refusal.c_str());
        let_libmng_go();
        m_param = zel::decoder_param {};
        return m_param;
    }
    bound_loops(m_data);
    std::size_t before = m_position;
    mng_retcode result = mng_read(m_handle);
    // More data is only asked for while the stream still gives some.
    while (result == MNG_NEEDMOREDATA && m_position != before) {
        before = m_position;
        result = mng_read_resume(m_handle);
    }
    return m_param;
}

void MNGDecoder::read_whole_stream()
{
    m_data.clear();
    m_position = 0;
    std::uint8_t block[65536];
    while (std::uint64_t got = m_stream->read(block, sizeof block)) {
        if (m_data.size() + got > memory_limit)
            kav::throw_traced(std::logic_error("The picture is too large."), "MNGDecoder", __LINE__);
        m_data.insert(m_data.end(), block, block + got);
    }
}

std::shared_ptr<zel::Image> MNGDecoder::decode_frame()
{
    // The frames are drawn once; libmng is gone after that.
    if (m_drawn)
        return m_drawn_whole ? get_image() : nullptr;
    if (!m_handle)
        return nullptr;
    CurrentBlocks current(m_blocks);
    auto image = get_image();
    if (image->type() == 0)
        return image;

    m_drawn = true;
    mng_retcode result = mng_display(m_handle);
    // Every wait ends a frame; past the frame limit the display has gone
    // round where no new frame shows (canvas_line stops at the limit itself).
    std::uint64_t waits = 0;
    while (result == MNG_NEEDTIMERWAIT && !m_stop && !m_ended && waits++ <= m_frame_limit)
        result = mng_display_resume(m_handle);
    let_libmng_go();
    if (m_stop)
        return nullptr;
    const bool failed = result != MNG_NOERROR && result != MNG_NEEDTIMERWAIT && !m_ended;
    if (failed && (m_declared_frames == 0 || m_buffers < m_declared_frames))
        return nullptr;
    m_drawn_whole = true;
    m_param.frames = static_cast<long>(m_buffers);
    fill_delays();
    get_image();
    return image;
}

void MNGDecoder::frame_shown(std::uint32_t milliseconds)
{
    // The frame whose lines were drawn last stays on show this long, unless
    // the display ends here: the wait after the last frame is no delay of it.
    m_pending_delay = static_cast<long>(std::min<std::uint64_t>(milliseconds, max_delay_ms) * 1000);
    m_timer_passed = true;
}

void MNGDecoder::keep_pending_delay()
{
    if (m_pending_delay < 0)
        return;
    if (m_delays.size() <= m_lines_buffer)
        m_delays.resize(m_lines_buffer + 1, -1);
    m_delays[m_lines_buffer] = m_pending_delay;
}

void MNGDecoder::fill_delays()
{
    m_delays.resize(m_buffers, -1);
    // A frame libmng asked no wait for takes the delay of the frame before
    // (or after) it, or one tick of the file's clock.
    const long tick = m_ticks ? static_cast<long>(1'000'000 / m_ticks) : 0;
    long known = -1;
    for (auto it = m_delays.rbegin(); it != m_delays.rend(); ++it)
        known = *it >= 0 ? *it : known;
    long previous = known >= 0 ? known : tick;
    for (long& delay : m_delays) {
        if (delay < 0)
            delay = previous;
        previous = delay;
    }
}

void* MNGDecoder::canvas_line(std::uint32_t line)
{
    // decode_frame made the image before the display started and holds it.
    const std::shared_ptr<zel::BitmapImage> held = m_image.lock();
    if (!held)
        return m_spare_row.data();
    zel::BitmapImage& image = *held;
    if (m_stop || m_ended || line >= static_cast<std::uint64_t>(m_param.height))
        return m_spare_row.data();
    if (m_passed_end) {
        // The animation starts over: its last frame's delay has come, and all is drawn.
        if (m_timer_passed)
            keep_pending_delay();
        m_ended = true;
        return m_spare_row.data();
    }
    // libmng numbers frames from 1 (with FRAM chunks) and draws the first
    // frame's background under number 0, so frame n goes to buffer n - 1. Its
    // number can jump past frames that drew nothing. Without FRAM chunks the
    // number stays 0 and each wait between two layers ends a frame. Every frame
    // up to the one drawn is made, each starting from the canvas as the frame
    // before left it.
    const std::uint64_t current = mng_get_currentframe(m_handle);
    if (m_timer_passed) {
        if (current == m_lines_frame)
            ++m_timer_frames;
        keep_pending_delay();
        m_timer_passed = false;
        m_pending_delay = -1;
    }
    m_lines_frame = current;
    const std::uint64_t buffer = (current > 0 ? current - 1 : 0) + m_timer_frames;
    while (m_buffers <= buffer) {
        if (m_buffers >= m_frame_limit || !add_frame(image)) {
            kav::tracef("MNGDecoder", __LINE__, "more frames than the %llu the picture may have\n",
                static_cast<unsigned long long>(m_frame_limit));
            m_stop = true;
            return m_spare_row.data();
        }
        ++m_buffers;
    }
    m_lines_buffer = buffer;
    if (!m_canvas || m_canvas_index != buffer) {
        m_canvas = std::dynamic_pointer_cast<zel::BitmapImage>(image.frame(buffer));
        m_canvas_index = buffer;
    }
    if (!m_canvas) {
        m_stop = true;
        return m_spare_row.data();
    }
    return m_canvas->pixmap(static_cast<long>(line));
}

bool MNGDecoder::add_frame(zel::BitmapImage& image)
{
    auto last = std::dynamic_pointer_cast<zel::BitmapImage>(image.frame(m_buffers - 1));
    auto frame = std::make_shared<zel::BitmapImage>();
    if (!last || !frame->create(m_param.width, m_param.height, m_param.type))
        return false;
    const std::size_t row = static_cast<std::size_t>(frame->line_size());
    for (long y = 0; y < m_param.height; ++y)
        std::memcpy(frame->pixmap(y), last->pixmap(y), row);
    return image.add_frame(frame);
}
