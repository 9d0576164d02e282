/*
 * Streams PCM through a looping DirectSound ring. A notification wakes thread_proc_impl, which
 * calls fill; that locks the free part of the ring, has fill_region read the stream into it, and
 * lets update_position turn the cursor's movement into samples reported to the stream. The offsets
 * m_write and m_last_play and the byte counts m_pending and m_unplayed tie these steps together,
 * so code that moves the cursor must reset them too. start_feeder has to run before play, and
 * connect leaves a playing voice suspended until play is called again.
 */
#include "src/zel/audio/driver/ds8/ds8_audiosrc.h"

#include "platform/com/objbase.h"
#include "platform/win32/handles.h"
#include "platform/win32/synch.h"
#include "src/rtl/boundary.h"
#include "src/rtl/thread_prior.h"
#include "src/rtl/trace.h"
#include "src/zel/audio/driver/ds8/ds8_driver.h"
#include "src/zel/audio_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zel::ds8 {

namespace {

constexpr const char* lock_error = "IDirectSoundBuffer::Lock return error";

}

// A null buffer, one without IDirectSoundBuffer8 or an empty offset list ends construction early,
// with no events and a ring size of 0. Then fill writes nothing and the feeder thread returns at
// once.
DS8AudioSource::DS8AudioSource(IDirectSoundBuffer* buffer, const std::vector<DWORD>& offsets,
    const std::wstring& name)
    : AudioSource(name)
{
    kav::ThreadOfControl::m_name = "DS8AudioSource updater thread";
    if (!buffer)
        return;
    m_buffer = com::ComPtr<IDirectSoundBuffer>(buffer).query<IDirectSoundBuffer8>(IID_IDirectSoundBuffer8);
    m_buffer_ref = com::ComPtr<IDirectSoundBuffer>(buffer).query<IDirectSoundBuffer>(IID_IDirectSoundBuffer);
    if (!m_buffer)
        return;
    LONG volume = 0;
    m_buffer->GetVolume(&volume);
    // DirectSound gives the volume in hundredths of a decibel, 0 being full level. Here 0 becomes
    // 100 percent and -1000 becomes 10.
    m_volume = static_cast<short>(std::pow(10.0, volume / 1000.0) * 100.0);
    if (offsets.empty())
        return;

    com::ComPtr<IDirectSoundNotify> notify = m_buffer.query<IDirectSoundNotify>(IID_IDirectSoundNotify);
    if (!notify)
        KAV_THROW(std::logic_error("don't get IDirectSoundNotify interface"));
    // The notify event resets itself with each wake, while the stop event is manual-reset and
    // stays set, so a kill is noticed even if the feeder was busy filling when it came.
    m_notify_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The offsets share one event, so a wake does not tell which was reached; fill works from the
    // play cursor instead.
    for (DWORD offset : offsets)
        m_positions.push_back({ offset, m_notify_event });
    if (FAILED(notify->SetNotificationPositions(static_cast<DWORD>(m_positions.size()), m_positions.data()))) {
        // The destructor does not run when a constructor throws, so the handles are closed here.
        CloseHandle(m_notify_event);
        CloseHandle(m_stop_event);
        KAV_THROW(std::logic_error("IDirectSoundNotify::SetNotificationPositions return error"));
    }
    DSBCAPS caps {};
    caps.dwSize = sizeof(caps);
    m_buffer->GetCaps(&caps);
    m_ring_size = caps.dwBufferBytes;
    if (!silence()) {
        CloseHandle(m_notify_event);
        CloseHandle(m_stop_event);
        KAV_THROW(std::logic_error(lock_error));
    }
    WAVEFORMATEX format {};
    m_buffer->GetFormat(&format, sizeof(format), nullptr);
    m_bits_per_sample = format.wBitsPerSample;
    m_samples_per_sec = static_cast<long>(format.nSamplesPerSec);
    m_channels = format.nChannels;
    m_bytes_per_frame = m_bits_per_sample / 8 * m_channels;
}

DS8AudioSource::~DS8AudioSource()
{
    // The feeder ends first, without the lock held here, so it can never be
    // waiting for the lock while the rest of the destruction holds it.
    kill();
    if (m_started)
        wait_for_complete();
    kav::lock_it guard(m_lock);
    stop();
    if (m_stream)
        m_stream->connect(nullptr);
    m_buffer.reset();
    m_buffer_ref.reset();
    if (m_notify_event)
        CloseHandle(m_notify_event);
    if (m_stop_event)
        CloseHandle(m_stop_event);
}

// Sets m_started, without which play refuses to run and the destructor does not wait for the
// thread.
void DS8AudioSource::start_feeder()
{
    kav::ThreadOfControl::start(shared_from_this(), false);
    m_started = true;
}

void DS8AudioSource::kill()
{
    kav::lock_it guard(m_lock);
    kav::ThreadOfControl::kill();
    if (m_notify_event)
        SetEvent(m_notify_event);
    if (m_stop_event)
        SetEvent(m_stop_event);
}

void DS8AudioSource::thread_proc_impl()
{
    if (!m_notify_event)
        return;
    CoInitialize(nullptr);
    {
        const kav::thread_prior priority(kav::thread_prior_time_critical);
        const HANDLE events[2] = { m_notify_event, m_stop_event };
        for (;;) {
            WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (m_kill.load() != 0)
                break;
            kav::contained([&] { fill(fill_all); });
        }
    }
    CoUninitialize();
}

// Gives false when there is no buffer or its status cannot be read. For a lost buffer it retries
// every 10 ms with the lock held, so other calls on the voice wait until Restore stops reporting
// the loss.
bool DS8AudioSource::restore_buffer()
{
    kav::lock_it guard(m_lock);
    if (!m_buffer)
        return false;
    DWORD status = 0;
    if (FAILED(m_buffer->GetStatus(&status)))
        return false;
    if (status & DSBSTATUS_BUFFERLOST) {
        if (m_buffer->Restore() == DSERR_BUFFERLOST) {
            do
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (m_buffer->Restore() == DSERR_BUFFERLOST);
        }
    }
    return true;
}

// Advances m_write without wrapping it; fill does that after both regions. written includes
// silence that takes up ring space, read only stream data.
void DS8AudioSource::fill_region(std::uint8_t* region, DWORD length, DWORD& written, DWORD& read, bool& stalled)
{
    if (!m_stream || stalled) {
        // Nothing to play here: silence that counts for nothing.
        std::memset(region, 0, length);
        return;
    }
    std::uint64_t delivered = 0;
    const int status = m_stream->read(region, length, delivered);
    const DWORD got = static_cast<DWORD>(std::min<std::uint64_t>(delivered, length));
    m_write += got;
    written += got;
    read += got;
    if (got == length)
        return;
    const DWORD rest = length - got;
    // At the end of the stream, or when a short read gave nothing, the silence counts as written
    // and m_write passes it. With 1000 of 4000 bytes delivered at the end, written grows by 4000
    // and read by 1000.
    if (status == AudioStream::read_end || status == -3 || (status == AudioStream::read_short && got == 0)) {
        std::memset(region + got, 0, rest);
        m_write += rest;
        written += rest;
    } else if (status == AudioStream::read_short) {
        // The next fill goes on right after the data.
        std::memset(region + got, 0, rest);
        // m_write stays at the end of the data, so the next fill overwrites this silence. The flag
        // also keeps the second region from taking stream data, which would leave a gap in the
        // sound.
        stalled = true;
    }
}

DWORD DS8AudioSource::fill(DWORD requested)
{
    if (!restore_buffer())
        return 0;
    kav::lock_it guard(m_lock);
    if (m_ring_size == 0)
        return 0;
    DWORD play = 0, cursor = 0;
    if (FAILED(m_buffer->GetCurrentPosition(&play, &cursor)))
        return 0;
    const DWORD w = m_write;
    DWORD n = 0;
    if (requested == fill_all) {
        // The write position on the play cursor: the last fill wrote up to it (the ring is full) or it is free.
        n = w < play ? play - w : w > play ? m_ring_size - w + play : m_ring_full ? 0 : m_ring_size;
    } else {
        n = requested;
        // The bytes from the play cursor to the write cursor are already committed to the
        // hardware, so nothing is written there. With play 100 and cursor 300, a start at 200
        // gives 0, and 100 bytes from 50 are cut to 50.
        if (play < cursor) {
            if (play <= w && w < cursor)
                n = 0;
            else if (w < play && w + n > play)
                n = play - w;
        } else if (play > cursor) {
            // Here the committed part wraps round the ring's end: with play 900 and cursor 100,
            // starts at 950 and 50 both give 0.
            if (w > play || w < cursor)
                n = 0;
            else if (w < play && w + n > play)
                n = play - w;
        }
    }
    DWORD written = 0, read = 0;
    DWORD data_end = 0;
    if (n > 0) {
        void* first = nullptr;
        void* second = nullptr;
        DWORD first_bytes = 0, second_bytes = 0;
        // A range that passes the ring's end comes back as two regions. With a ring of 1000, 500
        // bytes from 700 are 300 there and 200 at offset 0.
        if (FAILED(m_buffer->Lock(w, n, &first, &first_bytes, &second, &second_bytes, 0)))
            return 0;
        kav::contained([&] {
            bool stalled = false;
            if (first)
                fill_region(static_cast<std::uint8_t*>(first), first_bytes, written, read, stalled);
            if (first && read > 0)
                data_end = (w + read) % m_ring_size;
            if (second) {
                const DWORD before = read;
                fill_region(static_cast<std::uint8_t*>(second), second_bytes, written, read, stalled);
                // The second region starts at offset 0, so the bytes read into it are themselves
                // the end offset. If it got no data, the end found for the first region stands.
                if (read > before)
                    data_end = (read - before) % m_ring_size;
            }
        });
        m_buffer->Unlock(first, first_bytes, second, second_bytes);
        m_write %= m_ring_size;
        m_ring_full = m_write == play;
        // Only stream data is added, so silence is never reported to the stream as played.
        m_pending += read;
    }
    // Brings m_last_play up to the current cursor, from which the distance below is measured.
    update_position();
    // The stream's data just written ends this far ahead of the cursor; data
    // that ends on the cursor fills the whole ring ahead of it.
    if (read > 0) {
        // Adding the ring size keeps the unsigned subtraction from going below zero: in a ring of
        // 1000, an end at 200 and a cursor at 700 give 500.
        const DWORD ahead = (data_end + m_ring_size - m_last_play) % m_ring_size;
        m_unplayed = ahead ? ahead : m_ring_size;
    }
    return written;
}

std::uint64_t DS8AudioSource::update_position()
{
    kav::lock_it guard(m_lock);
    DWORD play = 0;
    if (!m_buffer || FAILED(m_buffer->GetCurrentPosition(&play, nullptr)))
        return m_last_play;
    // A move from 900 to 100 in a ring of 1000 counts as 200. A whole lap between two calls would
    // look like no movement, so this must run more than once per lap.
    DWORD distance = play > m_last_play ? play - m_last_play : play < m_last_play ? m_ring_size - m_last_play + play : 0;
    // Uses the full distance, silence included, and so comes before the cap to m_pending. Both
    // minimums keep the unsigned counters from wrapping.
    m_unplayed -= std::min(distance, m_unplayed);
    distance = std::min(distance, m_pending);
    // The cursor is followed even when only silence went by, so that data
    // written later is not counted for time that passed before it.
    m_last_play = play;
    if (distance > 0 && m_bytes_per_frame > 0) {
        // A sample here covers all channels: at 4 bytes per frame, 400 bytes are 100 samples.
        const DWORD samples = distance / static_cast<DWORD>(m_bytes_per_frame);
        m_pending -= distance;
        m_samples_played += samples;
        if (m_stream)
            m_stream->delta_samples(static_cast<long>(samples));
    }
    return m_last_play;
}

// Clears the bytes only; offsets and counters are left to the caller. With DSBLOCK_ENTIREBUFFER
// the byte count of 0 is ignored.
bool DS8AudioSource::silence()
{
    if (!m_buffer)
        return false;
    void* first = nullptr;
    void* second = nullptr;
    DWORD first_bytes = 0, second_bytes = 0;
    if (FAILED(m_buffer->Lock(0, 0, &first, &first_bytes, &second, &second_bytes, DSBLOCK_ENTIREBUFFER)))
        return false;
    if (first)
        std::memset(first, 0, first_bytes);
    if (second)
        std::memset(second, 0, second_bytes);
    m_buffer->Unlock(first, first_bytes, second, second_bytes);
    return true;
}

// Callers check m_buffer first. Bytes still pending are dropped without being reported.
void DS8AudioSource::reset_ring()
{
    m_buffer->SetCurrentPosition(0);
    m_write = 0;
    m_last_play = 0;
    m_pending = 0;
    m_ring_full = false;
    m_samples_played = 0;
    m_unplayed = 0;
}

bool DS8AudioSource::play()
{
    kav::lock_it guard(m_lock);
    if (m_state == state_none)
        return false;
    if (m_state == state_playing)
        return true;
    // Only a start from stopped rewinds and clears the ring; a paused or suspended voice goes on
    // where it was.
    if (m_state == state_stopped) {
        if (m_buffer) {
            reset_ring();
            if (!silence())
                KAV_THROW(std::logic_error(lock_error));
        }
    }
    if (!m_started || !restore_buffer())
        return false;
    if (FAILED(m_buffer->Play(0, 0, DSBPLAY_LOOPING)))
        return false;
    m_state = state_playing;
    return true;
}

bool DS8AudioSource::pause()
{
    kav::lock_it guard(m_lock);
    if (m_state != state_playing && m_state != state_suspended)
        return true;
    if (!m_buffer)
        return false;
    m_buffer->Stop();
    m_state = state_paused;
    // Runs after Stop, so the count reaches the point where the cursor came to rest.
    update_position();
    return true;
}

bool DS8AudioSource::stop()
{
    kav::lock_it guard(m_lock);
    if (m_state == state_none || m_state == state_stopped)
        return true;
    // Reports the sound played so far before the counters are zeroed. m_write and m_pending are
    // left for play to reset.
    pause();
    m_state = state_stopped;
    m_samples_played = 0;
    m_last_play = 0;
    m_unplayed = 0;
    if (m_buffer) {
        m_buffer->SetCurrentPosition(0);
        if (!silence())
            KAV_THROW(std::logic_error(lock_error));
    }
    return true;
}

void DS8AudioSource::suspend()
{
    kav::lock_it guard(m_lock);
    if (m_state != state_playing)
        return;
    m_state = state_suspended;
    if (m_buffer)
        m_buffer->Stop();
}

void DS8AudioSource::resume()
{
    // Goes by the buffer's own status, not m_state, so after suspend the voice still counts as
    // suspended until play.
    kav::lock_it guard(m_lock);
    DWORD status = 0;
    if (m_buffer && SUCCEEDED(m_buffer->GetStatus(&status)) && !(status & DSBSTATUS_PLAYING))
        m_buffer->Play(0, 0, DSBPLAY_LOOPING);
}

void DS8AudioSource::connect(AudioStream* stream)
{
    suspend();
    kav::lock_it guard(m_lock);
    AudioSource::connect(stream);
    if (!m_buffer)
        return;
    // The new stream's data starts at offset 0, and the old stream's sound is wiped from the ring.
    reset_ring();
    silence();
}

void DS8AudioSource::clear()
{
    kav::lock_it guard(m_lock);
    if (!m_buffer)
        return;
    DWORD status = 0;
    const bool playing = SUCCEEDED(m_buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
    m_buffer->Stop();
    reset_ring();
    silence();
    if (playing)
        m_buffer->Play(0, 0, DSBPLAY_LOOPING);
}

void DS8AudioSource::set_position(std::uint64_t samples)
{
    kav::lock_it guard(m_lock);
    if (!m_buffer)
        return;
    DWORD status = 0;
    const bool playing = SUCCEEDED(m_buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
    m_buffer->Stop();
    // Reports what was played before the counters are overwritten; it also adds to
    // m_samples_played, so the new value must be set afterwards.
    update_position();
    m_buffer->SetCurrentPosition(0);
    m_write = 0;
    m_last_play = 0;
    m_pending = 0;
    m_ring_full = false;
    m_samples_played = samples;
    m_unplayed = 0;
    // Fills the ring before playback restarts, without waiting for a notification. The stream
    // itself is not moved here; reading goes on from where it stands.
    fill(m_ring_size);
    if (playing)
        m_buffer->Play(0, 0, DSBPLAY_LOOPING);
}

bool DS8AudioSource::playing_out()
{
    kav::lock_it guard(m_lock);
    if (m_state != state_playing || !m_buffer)
        return false;
    // m_unplayed is only as fresh as the last count, so the cursor is read again first.
    update_position();
    // Silence written while the stream had nothing may lie before the
    // stream's last data in the ring: what counts is how far the cursor is
    // from the end of that data, not how much of it is pending.
    return m_unplayed > 0 || (m_stream && (m_stream->queued() > 0 || m_stream->awaits_more()));
}

void DS8AudioSource::set_volume(short volume)
{
    kav::lock_it guard(m_lock);
    if (!m_buffer)
        return;
    const short percent = std::clamp<short>(volume, 0, 100);
    // While muted the level is only remembered, and mute(false) applies it.
    if (m_muted) {
        m_volume = percent;
        return;
    }
    if (SUCCEEDED(m_buffer->SetVolume(percent_to_volume(percent))))
        m_volume = percent;
}

void DS8AudioSource::mute(bool muted)
{
    kav::lock_it guard(m_lock);
    if (!m_buffer || m_muted == muted)
        return;
    // Must change before set_volume is called, which would otherwise see the voice as muted and
    // leave the buffer silent.
    m_muted = muted;
    if (muted)
        m_buffer->SetVolume(DSBVOLUME_MIN);
    else
        set_volume(m_volume);
}

}
