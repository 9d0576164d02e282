/*
 * Opens a byte stream through MultiMediaStream::create, builds one facet per video track and
 * passes playback calls on to the resulting stream. A sink may have no texture yet when its facet
 * is built; m_pending counts such facets, and update fills them in later. Updates are requested
 * only while that count is above zero. Place i in m_facets belongs to video track i, and update
 * relies on this pairing.
 */
#include "src/zel/mm_player.h"

#include "src/rtl/thread_prior.h"
#include "src/zel/facet.h"
#include "src/zel/multimedia_stream.h"
#include "src/zel/render_mng.h"
#include "src/zel/texture.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <iterator>

namespace zel {

stream_notify::~stream_notify() = default;

MMPlayer::~MMPlayer()
{
    close();
}

bool MMPlayer::open(std::shared_ptr<kav::Stream> stream, long, long)
{
    return open_stream(std::move(stream), true, 1.0);
}

bool MMPlayer::open(std::shared_ptr<kav::Stream> stream, double scale)
{
    return open_stream(std::move(stream), false, scale);
}

bool MMPlayer::open_stream(std::shared_ptr<kav::Stream> stream, bool give_facets, double scale)
{
    // Held until the function returns, so it covers closing the old stream as well as opening the
    // new one.
    const kav::thread_prior priority(kav::thread_prior_time_critical);
    // Closing comes before the test for an empty stream, so a failed open also leaves the player
    // closed.
    close();
    if (!stream)
        return false;
    m_stream = MultiMediaStream::create(std::move(stream));
    if (!m_stream)
        return false;
    m_pending = 0;
    // get_video answers null past the last track, which ends the loop; a stream with audio only
    // gets no facets.
    for (unsigned index = 0; Video* video = get_video(index); ++index) {
        auto facet = std::make_shared<Facet>();
        std::shared_ptr<Texture> texture = video->get_texture();
        facet->put_texture(texture, true);
        facet->set_topleft(0, 0);
        if (scale != 1.0) {
            facet->horizontal_stretch(static_cast<float>(scale));
            facet->vertical_stretch(static_cast<float>(scale));
        }
        if (give_facets)
            video->set_fc(facet);
        // The texture was copied into the facet, not moved, so it can still be tested here.
        if (!texture)
            ++m_pending;
        m_facets.push_back(std::move(facet));
    }
    // From here the render manager holds the stream as an updatable of its own, apart from the
    // player; close has to take it out again.
    if (RenderMng* manager = zelContext::instance().render_manager)
        manager->add_updatable(m_stream);
    // This comes after the facets and the count are complete, because update reads both on the
    // render thread without a lock.
    if (m_pending > 0)
        start_update();
    // Setting the stored volume again looks redundant, but it is what hands the value to the first
    // audio track of the new stream.
    if (give_facets)
        volum(m_volume);
    return true;
}

void MMPlayer::close()
{
    // Updates are called off before the facets and the count that update works on are cleared.
    stop_update();
    if (m_stream) {
        // The manager identifies the stream by this pointer, so the removal has to precede the
        // reset.
        if (RenderMng* manager = zelContext::instance().render_manager)
            manager->remove_updatable(m_stream);
    }
    m_stream.reset();
    m_facets.clear();
    m_pending = 0;
}

void MMPlayer::update(std::uint64_t)
{
    if (!m_stream)
        return;
    // The loop ends as soon as nothing is pending, so facets after the last one filled are not
    // visited.
    for (unsigned index = 0; m_pending > 0 && index < m_facets.size(); ++index) {
        Video* video = get_video(index);
        if (!video)
            break;
        const std::shared_ptr<Facet>& facet = m_facets[index];
        // A facet that already has its texture is passed over; otherwise m_pending would drop
        // twice for the same facet and reach zero while another still waits.
        if (facet->get_texture())
            continue;
        if (std::shared_ptr<Texture> texture = video->get_texture()) {
            facet->put_texture(std::move(texture), false);
            --m_pending;
        }
    }
    // Once each facet has a texture the player needs no more updates; new frames reach the
    // textures through the stream's own update.
    if (m_pending == 0)
        stop_update();
}

bool MMPlayer::play()
{
    return m_stream && m_stream->play();
}

void MMPlayer::pause()
{
    if (m_stream)
        m_stream->pause();
}

bool MMPlayer::is_play() const
{
    return m_stream && m_stream->is_play();
}

std::uint64_t MMPlayer::duration(long) const
{
    return m_stream ? static_cast<std::uint64_t>(m_stream->size_ms()) : 0;
}

void MMPlayer::seek(std::uint64_t ms, long)
{
    if (m_stream)
        m_stream->seek_ms(static_cast<std::int64_t>(ms), 0);
}

std::int64_t MMPlayer::position(long) const
{
    if (!m_stream)
        return -1;
    const std::int64_t at = m_stream->tell_ms();
    // The stream reaches its end as it hands its last sound on; the player
    // reaches it when that sound has been heard. Until then it stands just
    // short of the length, so that whoever ends the media at its length
    // does not stop the voices on sound still to be heard.
    const std::int64_t length = m_stream->size_ms();
    // With a length of 5000 ms and the stream at 5000, the answer is 4999 while a track is still
    // playing out and 5000 afterwards. An unknown length (-1) or a length of 0 skips this check.
    if (length > 0 && at >= length) {
        for (const Audio& track : m_stream->get_audio())
            if (track.playing_out())
                return length - 1;
    }
    return at;
}

std::int64_t MMPlayer::frames() const
{
    return m_stream ? m_stream->size_frames() : 0;
}

void MMPlayer::seek_frames(std::uint64_t frame, long)
{
    if (m_stream)
        m_stream->seek_frames(static_cast<std::int64_t>(frame), 0);
}

std::int64_t MMPlayer::position_frames(long) const
{
    return m_stream ? m_stream->tell_frames() : -1;
}

// Returns a list by value, so a setter loops over its own copy. With two facets, -1 gives both, 1
// gives the second and 2 gives none.
std::vector<std::shared_ptr<Facet>> MMPlayer::facets_at(long index) const
{
    if (index < 0)
        return m_facets;
    if (static_cast<std::size_t>(index) >= m_facets.size())
        return {};
    return { m_facets[static_cast<std::size_t>(index)] };
}

void MMPlayer::set_size(long width, long height, long index)
{
    for (const auto& facet : facets_at(index))
        facet->set_size(width, height);
}

void MMPlayer::set_topleft(long x, long y, long index)
{
    for (const auto& facet : facets_at(index))
        facet->set_topleft(x, y);
}

void MMPlayer::set_depth(long depth, long index)
{
    RenderMng* manager = zelContext::instance().render_manager;
    if (!manager)
        return;
    for (const auto& facet : facets_at(index))
        manager->set_facet_depth(facet, depth);
}

std::pair<long, long> MMPlayer::get_size(long index) const
{
    // A negative index becomes 0 before the cast; cast directly, -1 would turn into a huge
    // unsigned index and find no facet.
    const std::shared_ptr<Facet> facet = get_facet(static_cast<unsigned>(std::max(index, 0L)));
    return facet ? facet->get_size() : std::pair<long, long>(0, 0);
}

std::pair<long, long> MMPlayer::get_native_size(long index) const
{
    const Video* video = get_video(static_cast<unsigned>(std::max(index, 0L)));
    return video ? video->get_original_size() : std::pair<long, long>(0, 0);
}

std::shared_ptr<Facet> MMPlayer::get_facet(unsigned index) const
{
    return index < m_facets.size() ? m_facets[index] : nullptr;
}

// The pointer leads into the stream's own list and the caller does not own it: it must not be used
// once the stream has been released, for example after close.
Audio* MMPlayer::get_audio(unsigned index) const
{
    if (!m_stream || index >= m_stream->get_audio().size())
        return nullptr;
    return &*std::next(m_stream->get_audio().begin(), index);
}

Video* MMPlayer::get_video(unsigned index) const
{
    if (!m_stream || index >= m_stream->get_video().size())
        return nullptr;
    return &*std::next(m_stream->get_video().begin(), index);
}

const audio_format* MMPlayer::get_audio_format(unsigned index) const
{
    const Audio* audio = get_audio(index);
    return audio ? audio->get_format() : nullptr;
}

const video_format* MMPlayer::get_video_format(unsigned index) const
{
    const Video* video = get_video(index);
    return video ? video->get_format() : nullptr;
}

// The disabled flag only masks this answer; it neither stops the track nor reaches the stream.
bool MMPlayer::is_audio_present() const
{
    return m_stream && !m_audio_disabled && m_stream->is_audio_present();
}

bool MMPlayer::is_video_present() const
{
    return m_stream && !m_video_disabled && m_stream->is_video_present();
}

// Works while closed too: get_audio then gives null and the value waits for a later open. On a new
// player volum(130) stores 100 and returns 75, the former value, whereas Audio::volume returns its
// argument.
short MMPlayer::volum(short volume)
{
    const short previous = m_volume;
    m_volume = std::clamp<short>(volume, 0, 100);
    if (Audio* audio = get_audio(0))
        audio->volume(m_volume);
    return previous;
}

void MMPlayer::advise_notify(std::weak_ptr<stream_notify>)
{
}

}
