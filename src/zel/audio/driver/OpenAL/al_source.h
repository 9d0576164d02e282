#pragma once

#include "src/rtl/thread_of_control.h"
#include "src/zel/audio_source.h"
#include "src/zel/audio_stream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel {
struct source_params;
}

namespace zel::OpenAL {

/// One buffer of a voice's pool.
struct buffer_record {
    bool queued = false;
    unsigned buffer = 0;
    double start = -1;
    double end = -1;
};

/// A voice over one OpenAL source and a pool of seven buffers. Its updater
/// thread takes back the buffers OpenAL has played, fills free ones with whole
/// blocks from the stream (read_ex) and queues them, restarting the source
/// when it ran dry while playback is wanted. It wakes every 10 ms while a
/// buffer is free and the stream may have more data at any time. With every
/// buffer queued it wakes once the buffer playing has played; when the stream
/// rings the voice's bell as data arrives (rings_on_data) or has ended, it
/// wakes at the ring, or once the queued sound has played, or after a second
/// with nothing queued. It does not drive the stream's clock.
/// The updater starts when the voice first plays, or at connect when the
/// stream is polled or already holds sound.
///
/// One re-entrant lock (the active object's) guards the voice; the updater
/// holds it for a pass, never while it sleeps.
class KAV_EXPORT OpenALSource : public AudioSource, public kav::ThreadOfControl {
public:
    static constexpr std::size_t pool_size = 7;

    /// Throws std::runtime_error when OpenAL gives no source.
    OpenALSource(const source_params& params, const std::wstring& name);
    /// Ends the updater, frees every block and unbinds the stream.
    ~OpenALSource() override;

    bool play() override;
    bool pause() override;
    bool stop() override;
    /// Links the stream both ways and hands it the voice's bell.
    void connect(AudioStream* stream) override;
    void set_volume(short volume) override;
    void mute(bool) override;
    /// The played time in 100-ns units.
    std::uint64_t update_position() override;
    void set_position(std::uint64_t) override;
    void clear() override;
    void suspend() override;
    /// Play is wanted, and a queued buffer is still to play or the stream holds sound.
    bool playing_out() override;
    /// Hands one block (owned from now on) to OpenAL on a free buffer; start
    /// is in seconds. False when the block was not queued (and is freed).
    virtual bool queue_data(void* block, long length, double start);
    /// Waits until every buffer of the pool is free again, or until a stop wakes it.
    virtual void wait_drained();

    /// Starts the updater thread, outside the thread registry, unless it runs;
    /// the voice must be held by a shared pointer. play() starts it too.
    void start_updater();
    void kill() override;

    unsigned source() const { return m_source; }
    std::size_t free_count() const { return m_free.load(); }
    std::size_t pending_count();
    bool play_wanted() const { return m_play_wanted; }

    /// The OpenAL format of PCM of that shape; 0 for any other shape.
    static int format_of(long bits_per_sample, long channels);

protected:
    void thread_proc_impl() override;
    long dispatch_message(message_ptr) override { return 0; }

private:
    struct pending_block {
        unsigned buffer;
        void* block;
    };

    void create_buffers();
    void release_buffer(unsigned buffer);
    /// Unqueues that many buffers from the front of the source's queue (all
    /// played) and gives them back to the pool.
    void take_back(int count);
    void make_source();
    /// One pass of the updater: take back played buffers, queue new blocks.
    void update_pass();
    /// Wakes wait_drained.
    void notify_waiters();
    /// How long the updater sleeps after a pass unless the bell rings.
    std::chrono::milliseconds next_wait();

    bool m_play_wanted = false;
    unsigned m_source = 0;
    std::vector<buffer_record> m_pool;
    std::atomic<std::size_t> m_free { 0 };
    float m_last_offset = 0;
    float m_played_time = 0;
    std::vector<pending_block> m_pending;
    /// A mono block with each sample on both sides: OpenAL pans a mono buffer,
    /// below its level on each side, where a stereo one plays at its level.
    std::vector<unsigned char> m_both_sides;
    bool m_started = false;
    /// Wakes wait_drained; waited on with m_queue_lock.
    std::condition_variable m_drained;
    /// Rung by the stream as data arrives, by play, connect and kill.
    const std::shared_ptr<DataBell> m_bell = std::make_shared<DataBell>();
};

}
