#pragma once

#include "src/zel/media_format.h"
#include "src/zel/media_stream.h"

#include <atomic>
#include <cstdint>

namespace zel {

class AudioSource;

/// An elementary audio stream that a voice (AudioSource) pulls PCM from. Its
/// clock counts what the voice has handed to the sound device.
///
/// delta_samples and read run on the voice's feeder thread under the voice's
/// lock; the position is an atomic, read by the render object's thread.
class KAV_EXPORT AudioStream : public MediaSubStream {
public:
    explicit AudioStream(std::weak_ptr<MultiMediaStream> owner = {});
    /// Disconnects the voice.
    ~AudioStream() override;

    /// The playback position from the audio clock, 100-ns units.
    std::int64_t tell() const override;
    std::int64_t seek(std::int64_t position, int origin) override = 0;
    int get_type() const override;

    /// Advances the clock by n samples handed on by the voice. Past the total it
    /// wraps on a looping container and stops at the total otherwise. With a
    /// rate of 0 the samples are counted and the position stays.
    virtual void delta_samples(long n);
    /// Starts the voice; true when the stream is not paused afterwards. False while disabled.
    virtual bool play();
    /// Pauses through the voice; the flag is set only when the voice paused.
    virtual void pause();
    /// Links the stream and the voice both ways, unlinking the previous voice; null only unlinks.
    virtual void connect(AudioSource* voice);

    enum : int { read_ok = 0, read_end = -1, read_short = -2 };
    /// Fills the buffer with up to bytes of PCM; bytes_read says how many. read_ok
    /// when the request was filled, read_end at the end, read_short when less was ready.
    virtual int read(void* buffer, std::uint64_t bytes, std::uint64_t& bytes_read) = 0;
    /// Hands out one block of PCM allocated with malloc, which the caller frees;
    /// bytes is its length, -2 when nothing is queued, -1 when none was handed out otherwise.
    virtual void read_ex(void** buffer, long& bytes) = 0;
    /// Drops decoded data not yet read.
    virtual void clear_data() = 0;
    /// Whether the decoder reached the end of its data.
    virtual bool is_eos() = 0;

    const audio_format* get_format() const { return &m_format; }
    AudioSource* source() const { return m_source; }
    std::uint64_t samples_played() const { return m_samples_played.load(); }

protected:
    friend class AudioSource;

    audio_format m_format;
    std::atomic<std::uint64_t> m_position { 0 };
    std::atomic<std::uint64_t> m_samples_played { 0 };
    /// Samples in the whole stream; -1 or 0 when unknown.
    std::int64_t m_total_samples = -1;
    AudioSource* m_source = nullptr;
};

}
