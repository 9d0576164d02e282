/*
 * Plays an image by the clock: bind attaches a decoder, shows frame 0 and starts the updates, and
 * update then turns elapsed time into frame steps. The class counts the frame number itself, while
 * the seeks bring up the pixels and may change the frame delay that the next step reads.
 */
#include "src/zel/il/image.h"

#include "src/zel/il/image_decoder.h"

namespace zel {

Image::~Image() = default;

void Image::play()
{
    m_state = playing;
}

void Image::pause()
{
    m_state = paused;
}

void Image::stop()
{
    pause();
}

std::int64_t Image::position()
{
    return 0;
}

std::uint64_t Image::duration()
{
    return static_cast<std::uint64_t>(m_duration);
}

long Image::current_frame()
{
    return m_current_frame;
}

long Image::total_frames()
{
    return m_total_frames;
}

int Image::bind(std::shared_ptr<ImageDecoder> decoder)
{
    m_decoder = std::move(decoder);
    seek_frame(0);
    start_update();
    return 0;
}

void Image::destroy()
{
    m_width = 0;
    m_height = 0;
    m_type = {};
    m_total_frames = 0;
    m_current_frame = 0;
    m_loop = false;
}

void Image::update(std::uint64_t now)
{
    if (!m_decoder)
        return;
    // Zero stands for no switch time yet, so counting starts at the first time given.
    if (m_last_switch == 0)
        m_last_switch = now;
    std::uint64_t elapsed = now - m_last_switch;
    if (m_state != playing) {
        // Moves the start along, so that time spent paused does not count after play.
        m_last_switch = now;
        return;
    }
    // Each frame stays on show for its own delay; a frame without a positive
    // delay stays on show, as stepping by it would never end.
    while (m_state == playing) {
        auto delay = static_cast<std::int32_t>(m_frame_delay);
        if (delay <= 0 || elapsed <= static_cast<std::uint64_t>(delay))
            return;
        elapsed -= static_cast<std::uint64_t>(delay);
        // Keeps the remainder: with a delay of 100, an elapsed 251 steps twice and leaves 51 for
        // the next frame.
        m_last_switch = now - elapsed;
        ++m_current_frame;
        if (m_current_frame < m_total_frames) {
            seek_next_frame();
            continue;
        }
        m_current_frame = m_total_frames - 1;
        if (m_loop) {
            m_current_frame = 0;
            seek(0, seek_begin);
        } else {
            stop();
        }
    }
}

void Image::update_texture()
{
}

std::int64_t Image::get_abs_time(std::int64_t position, seek_whence)
{
    return position;
}

}
