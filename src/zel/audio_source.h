#pragma once

#include "src/rtl/self_allocate.h"

#include <cstdint>
#include <string>

namespace zel {

class AudioStream;

/// A voice of an audio driver: pulls PCM from its connected stream on a
/// feeder thread of its own and plays it. The base links voice and stream;
/// the drivers add the playing states. connect is called before playing starts.
class KAV_EXPORT AudioSource : public kav::self_allocate {
public:
    enum : long { state_none = 0, state_playing = 1, state_stopped = 2, state_paused = 3, state_suspended = 4 };

    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;
    /// Unlinks the stream. A driver's voice stops its feeder before this runs.
    ~AudioSource() override;

    /// Starts or resumes playing; false when the voice cannot play.
    virtual bool play() = 0;
    /// True when the voice is paused or had nothing to pause.
    virtual bool pause() = 0;
    /// Stops, rewinds the voice's own counters and returns to the stopped state.
    virtual bool stop() = 0;
    /// Stops, unlinks the current stream and links the new one both ways (null only unlinks).
    virtual void connect(AudioStream* stream);
    /// The voice's volume, 0..100.
    virtual void set_volume(short volume) = 0;
    virtual void mute(bool muted) = 0;
    /// Brings the count of played sound up to date; the unit is the driver's.
    virtual std::uint64_t update_position() = 0;
    /// Restarts output with the count of played samples set to samples.
    virtual void set_position(std::uint64_t samples) = 0;
    /// Drops the samples the voice has queued.
    virtual void clear() = 0;
    /// Stops output while playing.
    virtual void suspend() = 0;
    /// Whether the voice plays and has sound still to be heard: sound it took
    /// from its stream and has not played yet, sound its stream holds for it,
    /// or sound still on its way to the stream. False while paused or stopped.
    virtual bool playing_out() { return false; }

    const std::wstring& name() const { return m_name; }
    long state() const { return m_state; }
    short volume() const { return m_volume; }
    AudioStream* stream() const { return m_stream; }

protected:
    explicit AudioSource(const std::wstring& name);

    std::wstring m_name;
    long m_state = state_none;
    short m_volume = 0;
    bool m_muted = false;
    long m_bits_per_sample = 0;
    long m_samples_per_sec = 0;
    long m_channels = 0;
    AudioStream* m_stream = nullptr;
    std::uint64_t m_samples_played = 0;
    long m_bytes_per_frame = 0;
};

}
