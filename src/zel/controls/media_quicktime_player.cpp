/*
 * Wraps one MMPlayer so that it answers in QuickTime's terms: whole seconds, a volume of 256, and
 * a loop that restarts at the end. Opening by path reads the file into a memory stream and goes on
 * to the stream overload, which closes the old movie first. The per-frame update advances the
 * player and finds the end, and render draws the player's facet in this one's place. Opening
 * leaves m_paused set, so play must come after open_movie, or update will not watch for the end.
 */
#include "src/zel/controls/media_quicktime_player.h"

#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/zel/facet.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zel {

namespace {

/// QuickTime's full volume, and the media player's.
constexpr float quicktime_full_volume = 256.0f;
constexpr short media_full_volume = 100;
/// Frames in a row at or past the length before the end counts (a frame
/// dated at the length still has to be shown).
constexpr int end_frames = 2;

}

MediaQuickTimePlayer::MediaQuickTimePlayer()
{
    set_name(L"QuickTime movie");
}

MediaQuickTimePlayer::~MediaQuickTimePlayer()
{
    // Updates end before the player closes, so none is due on a closing player.
    stop_update();
    m_player.close();
}

bool MediaQuickTimePlayer::create(long x, long y, long w, long h)
{
    set_topleft(x, y);
    // When either side is 0 the size is left alone, and open_movie can later take the movie's own.
    if (w != 0 && h != 0)
        set_size(w, h);
    m_created = true;
    start_update();
    return true;
}

void MediaQuickTimePlayer::destroy()
{
    close_movie();
    stop_update();
    m_created = false;
}

void MediaQuickTimePlayer::play()
{
    // Frames counted at an earlier end must not count towards the next one.
    m_at_end = 0;
    m_player.play();
    m_paused = false;
}

// Does the same as pause: the position is kept, with no seek to the start.
void MediaQuickTimePlayer::stop()
{
    m_player.pause();
    m_paused = true;
}

void MediaQuickTimePlayer::pause()
{
    m_player.pause();
    m_paused = true;
}

float MediaQuickTimePlayer::duration()
{
    const std::uint64_t length = m_player.duration(0);
    // All bits set is the player's mark for an unknown length. Otherwise the milliseconds are
    // divided as integers, so 12750 gives 12.0.
    if (!m_player.is_open() || length == ~std::uint64_t(0))
        return 0.0f;
    return static_cast<float>(length / 1000);
}

void MediaQuickTimePlayer::position(float seconds)
{
    // Written as a negated comparison so that NaN is turned away along with negative times.
    if (!m_player.is_open() || !(seconds >= 0.0f))
        return;
    m_at_end = 0;
    m_player.seek(static_cast<std::uint64_t>(static_cast<double>(seconds) * 1000.0), 0);
}

float MediaQuickTimePlayer::position()
{
    const std::int64_t at = m_player.position(0);
    return at < 0 ? 0.0f : static_cast<float>(at / 1000);
}

void MediaQuickTimePlayer::volume(float volume)
{
    // Truncated to 16 bits, as QuickTime keeps it; below 0 and above full are silence and full.
    m_volume = static_cast<float>(static_cast<std::int16_t>(std::isfinite(volume) ? std::clamp(volume, -32768.0f, 32767.0f) : 0.0f));
    // Only the share is limited; volume() still returns the stored number. 128 gives 0.5 and sets
    // 50, while 300 is kept as 300 but sets 100.
    const float share = std::clamp(m_volume / quicktime_full_volume, 0.0f, 1.0f);
    m_player.volum(static_cast<short>(std::lround(share * media_full_volume)));
}

float MediaQuickTimePlayer::volume()
{
    return m_volume;
}

bool MediaQuickTimePlayer::open_movie(std::shared_ptr<kav::Stream> stream)
{
    // Runs before the stream is tested, so even a null stream closes the current movie.
    close_movie();
    if (!stream || !m_player.open(std::move(stream), 0, 0))
        return false;
    if (!m_player.is_video_present() && !m_player.is_audio_present()) {
        m_player.close();
        return false;
    }
    // Hands the kept volume to the newly opened movie.
    volume(m_volume);
    const std::pair<long, long> native = get_native_size();
    if ((get_width() == 0 || get_height() == 0) && native.first > 0 && native.second > 0)
        set_size(native.first, native.second);
    if (m_created)
        start_update();
    return true;
}

// A null path, a missing or oversized file or a short read returns before the stream overload is
// reached, so the movie already open stays open.
bool MediaQuickTimePlayer::open_movie(const unsigned short* path)
{
    if (!path)
        return false;
    std::u16string units;
    for (const unsigned short* at = path; *at; ++at)
        units += static_cast<char16_t>(*at);
    const std::string name = kav::utf16_to_utf8(units);
    // Read only from a regular file, opened without waiting on a pipe.
    const std::shared_ptr<kav::Stream> file = kav::create_file_stream(name, true);
    if (!file)
        return false;
    const std::uint64_t size = file->size();
    if (size > max_movie_file) {
        kav::tracef("QuickTime player: %s is larger than %llu bytes and is not read\n", name.c_str(),
            static_cast<unsigned long long>(max_movie_file));
        return false;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (file->read(bytes.data(), size) != size)
        return false;
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    // The writing left the stream at its end; reading has to begin at the first byte.
    stream->rseek(0, kav::seek_begin);
    return open_movie(std::move(stream));
}

void MediaQuickTimePlayer::close_movie()
{
    m_player.close();
    m_at_end = 0;
    m_paused = true;
}

std::pair<long, long> MediaQuickTimePlayer::get_native_size()
{
    return m_player.is_open() ? m_player.get_native_size(0) : std::pair<long, long> { 0, 0 };
}

void MediaQuickTimePlayer::render(RenderDevice& device)
{
    std::shared_ptr<Facet> picture = m_player.is_open() ? m_player.get_facet(0) : nullptr;
    if (!picture || !get_visible())
        return;
    // The picture's facet is on no layer: it follows this one and is drawn in its turn.
    if (picture->get_topleft() != get_topleft())
        picture->set_topleft(get_left(), get_top());
    if (picture->get_size() != get_size())
        picture->set_size(get_width(), get_height());
    if (picture->get_color().a != get_color().a)
        picture->set_bkg_color(get_color());
    picture->matrix = matrix;
    picture->rotating = rotating;
    picture->render(device);
}

// Asks the picture as render last placed it; nothing here moves it to this facet's current place.
long MediaQuickTimePlayer::test_alpha(long x, long y) const
{
    std::shared_ptr<Facet> picture = m_player.is_open() ? m_player.get_facet(0) : nullptr;
    return picture ? picture->test_alpha(x, y) : 0;
}

bool MediaQuickTimePlayer::copy_to_clipboard() const
{
    std::shared_ptr<Facet> picture = m_player.is_open() ? m_player.get_facet(0) : nullptr;
    return picture && picture->copy_to_clipboard();
}

void MediaQuickTimePlayer::update(std::uint64_t time)
{
    if (!m_player.is_open())
        return;
    // Comes before the pause test, so a paused movie's player is still updated each frame.
    m_player.update(time);
    if (m_paused)
        return;
    const std::uint64_t length = m_player.duration(0);
    const std::int64_t at = m_player.position(0);
    // With an unknown length this is never true, and the end is seen only by the player no longer
    // playing. The sign test must precede the cast, or a negative position would turn into a huge
    // one.
    const bool past = length != ~std::uint64_t(0) && at >= 0 && static_cast<std::uint64_t>(at) >= length;
    if (!past && m_player.is_play()) {
        m_at_end = 0;
        return;
    }
    // For a length of 10000 ms, the first frame at 10000 makes the count 1 and returns; the second
    // makes it 2 and ends or loops the movie. A playing frame before the length resets the count.
    if (++m_at_end < end_frames)
        return;
    m_at_end = 0;
    if (m_loop) {
        m_player.seek(0, 0);
        m_player.play();
    } else {
        m_player.pause();
        m_paused = true;
    }
}

}
