/*
 * Implements the stream's side of playback: the sample clock, play and pause passed on to the
 * linked voice, and the bell that wakes a feeder.
 */
#include "src/zel/audio_stream.h"

#include "src/zel/audio_source.h"
#include "src/zel/multimedia_stream.h"

#include <utility>

namespace zel {

void DataBell::ring()
{
    {
        std::lock_guard lock(m_lock);
        m_rung = true;
    }
    // Notified after the lock is released, so the woken feeder can take it at once.
    m_rang.notify_all();
}

AudioStream::AudioStream(std::weak_ptr<MultiMediaStream> owner)
    : MediaSubStream(std::move(owner))
{
}

AudioStream::~AudioStream()
{
    // Cleared first, so the voice no longer finds itself linked and does not write to this dying
    // stream.
    if (AudioSource* voice = std::exchange(m_source, nullptr))
        voice->connect(nullptr);
}

std::int64_t AudioStream::tell() const
{
    return static_cast<std::int64_t>(m_position.load());
}

int AudioStream::get_type() const
{
    return static_cast<int>(m_format.kind);
}

void AudioStream::delta_samples(long n)
{
    // The load and the store below are separate steps, so only one thread at a time may advance
    // the clock.
    std::uint64_t samples = m_samples_played.load() + static_cast<std::uint64_t>(n);
    if (m_total_samples > 0 && samples >= static_cast<std::uint64_t>(m_total_samples)) {
        const std::shared_ptr<MultiMediaStream> container = owner();
        // With a total of 1000, a count of 1050 becomes 50 on a looping container and 1000
        // otherwise.
        if (container && container->is_loop())
            samples %= static_cast<std::uint64_t>(m_total_samples);
        else
            samples = static_cast<std::uint64_t>(m_total_samples);
    }
    m_samples_played.store(samples);
    // A stream that has not told its rate yet only counts.
    if (m_format.samples_per_sec != 0)
        m_position.store(samples * 10000000u / m_format.samples_per_sec);
}

bool AudioStream::play()
{
    if (is_disable())
        return false;
    // Without a voice, or when it refuses, the flag keeps its old value and decides the result.
    if (m_source && m_source->play())
        m_paused.store(false);
    return !m_paused.load();
}

void AudioStream::pause()
{
    if (m_source && m_source->pause())
        m_paused.store(true);
}

void AudioStream::connect(AudioSource* voice)
{
    // The old voice finds this stream already unlinked and does not call back.
    if (AudioSource* old = std::exchange(m_source, nullptr))
        old->connect(nullptr);
    if (voice)
        voice->connect(this);
}

}
