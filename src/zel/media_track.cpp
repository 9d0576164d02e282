/*
 * Forwards calls to the two ends of a track: the stream, which answers for play state and format,
 * and the voice or sink, which does the output. Audio::is_play therefore reads the stream even
 * though Audio::play and Audio::pause address the voice. Either end may be absent, so each pointer
 * is tested before it is used.
 */
#include "src/zel/media_track.h"

#include "src/zel/audio_source.h"
#include "src/zel/audio_stream.h"
#include "src/zel/texture.h"
#include "src/zel/video_source.h"
#include "src/zel/video_stream.h"

namespace zel {

MediaTrack::~MediaTrack() = default;

Audio::Audio(std::shared_ptr<AudioStream> stream, std::shared_ptr<AudioSource> voice)
    : m_voice(std::move(voice))
    , m_stream(std::move(stream))
{
}

// The resets are written out because members are destroyed in reverse order of declaration, which
// would release m_stream before m_voice.
Audio::~Audio()
{
    // The voice goes first: its thread ends before the stream it reads from does.
    m_voice.reset();
    m_stream.reset();
}

bool Audio::is_play() const
{
    return m_stream && m_stream->is_play();
}

void Audio::play()
{
    if (m_voice)
        m_voice->play();
}

void Audio::pause()
{
    if (m_voice)
        m_voice->pause();
}

bool Audio::playing_out() const
{
    return m_voice && m_voice->playing_out();
}

void Audio::clear_data()
{
    if (m_voice)
        m_voice->clear();
    if (m_stream)
        m_stream->clear_data();
}

short Audio::volume(short value)
{
    // The value goes on as given; MMPlayer::volum has already clamped it to 0..100 when the call
    // comes from there.
    if (m_voice)
        m_voice->set_volume(value);
    return value;
}

const audio_format* Audio::get_format() const
{
    return m_stream ? m_stream->get_format() : nullptr;
}

Video::Video(std::shared_ptr<VideoStream> stream, std::shared_ptr<VideoSource> sink)
    : m_stream(std::move(stream))
    , m_sink(std::move(sink))
{
}

Video::~Video() = default;

bool Video::is_play() const
{
    return m_stream && m_stream->is_play();
}

void Video::update(std::uint64_t)
{
    // Called for its side effect of taking in a waiting frame, so the returned texture is dropped.
    if (m_sink)
        m_sink->get_texture();
}

const video_format* Video::get_format() const
{
    return m_stream ? m_stream->get_format() : nullptr;
}

std::pair<long, long> Video::get_original_size() const
{
    if (!m_stream)
        return { 0, 0 };
    const video_format* format = m_stream->get_format();
    return { static_cast<long>(format->width), static_cast<long>(format->height) };
}

void Video::set_rect(long width, long height)
{
    if (m_sink)
        m_sink->set_rect(width, height);
}

std::pair<long, long> Video::get_rect() const
{
    return m_sink ? m_sink->get_rect() : std::pair<long, long>(0, 0);
}

void Video::set_texture(std::shared_ptr<Texture> texture)
{
    if (m_sink)
        m_sink->set_texture(std::move(texture));
}

std::shared_ptr<Texture> Video::get_texture()
{
    return m_sink ? m_sink->get_texture() : nullptr;
}

void Video::set_fc(std::shared_ptr<Facet> facet)
{
    if (m_sink)
        m_sink->set_facet(std::move(facet));
}

}
