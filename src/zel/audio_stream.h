#pragma once

#include "src/zel/media_format.h"
#include "src/zel/media_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace zel {

class AudioSource;

/// Wakes a voice's feeder thread when its stream has new data. A ring is kept
/// until the feeder next waits, so one that comes while the feeder is busy is
/// not lost.
class KAV_EXPORT DataBell {
public:
    void ring();
    /// Waits until the bell rings, stop holds or the time passes, and takes
    /// the ring back; true when it rang. stop is read under the bell's lock,
    /// so a stop raised before a ring is seen.
    template <class Stop>
    bool wait_for(std::chrono::milliseconds limit, Stop stop)
    {
        std::unique_lock lock(m_lock);
        m_rang.wait_for(lock, limit, [&] { return m_rung || stop(); });
        return std::exchange(m_rung, false);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_rang;
    bool m_rung = false;
};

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
    /// Whether the stream rings its voice's bell whenever new data arrives; the
    /// voice then waits for the bell instead of looking for data on a timer.
    virtual bool rings_on_data() const { return false; }
    /// The bell of the voice that plays the stream; null unlinks it. Set by
    /// the voice, read on whichever thread brings data.
    void set_bell(std::shared_ptr<DataBell> bell) { m_bell.store(std::move(bell)); }
    /// Whether the decoder reached the end of its data. A stream that has
    /// ended rings its voice's bell when it has data again (after a seek), so
    /// that the voice need not ask it on a timer meanwhile.
    virtual bool is_eos() = 0;
    /// Bytes of PCM that have come and wait for the voice to read them; 0 for
    /// a stream that decodes as it is read.
    virtual std::uint64_t queued() const { return 0; }
    /// Whether more sound is on its way to the stream from a source that has
    /// not ended yet; false for a stream that decodes as it is read.
    virtual bool awaits_more() const { return false; }

    const audio_format* get_format() const { return &m_format; }
    AudioSource* source() const { return m_source; }
    std::uint64_t samples_played() const { return m_samples_played.load(); }

protected:
    friend class AudioSource;

    /// Rings the voice's bell, if one is linked.
    void ring_bell() const
    {
        if (const std::shared_ptr<DataBell> bell = m_bell.load())
            bell->ring();
    }

    audio_format m_format;
    std::atomic<std::uint64_t> m_position { 0 };
    std::atomic<std::uint64_t> m_samples_played { 0 };
    /// Samples in the whole stream; -1 or 0 when unknown.
    std::int64_t m_total_samples = -1;
    AudioSource* m_source = nullptr;
    std::atomic<std::shared_ptr<DataBell>> m_bell;
};

}
