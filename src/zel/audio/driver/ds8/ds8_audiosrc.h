#pragma once

#include "platform/com/com_ptr.h"
#include "platform/dsound/dsound.h"
#include "src/rtl/thread_of_control.h"
#include "src/zel/audio_source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel::ds8 {

/// A voice over one DirectSound ring buffer. Position notifications at the
/// start and the middle of the ring wake its feeder thread, which copies the
/// stream's PCM into the part of the ring already played, writes silence where
/// the stream has nothing, and reports to the stream what was really played.
///
/// One re-entrant lock (the active object's) guards the voice; every
/// operation holds it, and the feeder holds it while it fills, never while it
/// waits.
class KAV_EXPORT DS8AudioSource : public AudioSource, public kav::ThreadOfControl {
public:
    /// Takes the ring buffer and its notification offsets (at least one). Throws
    /// std::logic_error when the buffer cannot notify or be cleared.
    DS8AudioSource(IDirectSoundBuffer* buffer, const std::vector<DWORD>& offsets, const std::wstring& name);
    /// Ends the feeder, then stops and unbinds the stream.
    ~DS8AudioSource() override;

    bool play() override;
    bool pause() override;
    bool stop() override;
    void connect(AudioStream* stream) override;
    void set_volume(short volume) override;
    void mute(bool muted) override;
    /// Counts what was played since the last count and hands it to the stream;
    /// returns the ring's play offset.
    std::uint64_t update_position() override;
    void set_position(std::uint64_t samples) override;
    void clear() override;
    void suspend() override;
    /// Playing, and stream data in the ring the cursor has not passed, or the stream holds sound.
    bool playing_out() override;
    /// Plays a buffer that is not playing; the state is left as it is.
    virtual void resume();

    /// Starts the feeder thread, outside the thread registry; the voice must be held by a shared pointer.
    void start_feeder();
    /// Also wakes the feeder, so that it sees the kill.
    void kill() override;

    DWORD ring_size() const { return m_ring_size; }
    const std::vector<DSBPOSITIONNOTIFY>& positions() const { return m_positions; }
    std::uint64_t samples_played() const { return m_samples_played; }
    IDirectSoundBuffer8* buffer() const { return m_buffer.get(); }

protected:
    void thread_proc_impl() override;
    long dispatch_message(message_ptr) override { return 0; }

private:
    static constexpr DWORD fill_all = 0xFFFFFFFF;

    bool restore_buffer();
    /// Writes stream data (or silence) behind the play cursor; returns the bytes counted as written.
    DWORD fill(DWORD requested);
    /// Fills one locked region; stalled is set when the stream ran short of data mid-region.
    void fill_region(std::uint8_t* region, DWORD length, DWORD& written, DWORD& read, bool& stalled);
    /// Zeroes the whole ring; false when it cannot be locked.
    bool silence();
    void reset_ring();

    com::ComPtr<IDirectSoundBuffer8> m_buffer;
    com::ComPtr<IDirectSoundBuffer> m_buffer_ref;
    HANDLE m_notify_event = nullptr;
    HANDLE m_stop_event = nullptr;
    DWORD m_ring_size = 0;
    DWORD m_last_play = 0;
    DWORD m_write = 0;
    DWORD m_pending = 0;
    /// The last fill wrote up to the play cursor: nothing is free until the cursor moves on.
    bool m_ring_full = false;
    /// Bytes from the play cursor to the end of the stream's last data in the
    /// ring: how much of the ring is still to play before that data is heard.
    DWORD m_unplayed = 0;
    std::vector<DSBPOSITIONNOTIFY> m_positions;
    bool m_started = false;
};

}
