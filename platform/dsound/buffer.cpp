/*
 * Implements a sound buffer as a byte ring that is streamed to an OpenAL source in pieces of about
 * 10 ms. Callers write straight into the ring between Lock and Unlock; Play only sets flags, and
 * the device then calls pump_update to learn what was played and pump_feed to copy and queue more.
 * Both need the device's lock and its OpenAL context current on the calling thread, so Stop,
 * SetCurrentPosition and lose run their work through on_pump. Every change of state under the lock
 * ends in publish, which lets GetStatus, GetCurrentPosition and Lock answer without taking it.
 */
#include "platform/dsound/buffer.h"


#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsound {

namespace {

/// OpenAL's format of a piece: always stereo, mono pieces are given to
/// OpenAL with each sample on both sides.
ALenum al_format(const WAVEFORMATEX& format)
{
    // Only 8 and 16 bits reach this, because check_format turns away any other depth before a
    // secondary buffer is made.
    return format.wBitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}

/// The primary buffer's format until SetFormat changes it.
constexpr WAVEFORMATEX default_primary_format = { WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0 };

}

// Tests the tag, channels and depth first, so the sums below work on known values. The device
// calls it before constructing a secondary buffer, and SetFormat before storing a primary format;
// null is refused here for both.
HRESULT Buffer::check_format(const WAVEFORMATEX* format)
{
    if (!format)
        return DSERR_INVALIDPARAM;
    if (format->wFormatTag != WAVE_FORMAT_PCM || (format->nChannels != 1 && format->nChannels != 2)
        || (format->wBitsPerSample != 8 && format->wBitsPerSample != 16))
        return DSERR_BADFORMAT;
    if (format->nSamplesPerSec < DSBFREQUENCY_MIN || format->nSamplesPerSec > DSBFREQUENCY_MAX)
        return DSERR_INVALIDPARAM;
    // The derived fields must agree with the basic ones: 16-bit stereo at 44100 Hz needs a block
    // of 2 * 16 / 8 = 4 bytes and 176400 bytes a second. The pump later turns frames into bytes
    // with nBlockAlign, so a wrong value would misplace the cursors.
    const unsigned align = format->nChannels * format->wBitsPerSample / 8u;
    if (format->nBlockAlign != align || format->nAvgBytesPerSec != format->nSamplesPerSec * align)
        return DSERR_INVALIDPARAM;
    return DS_OK;
}

// Expects a description the device has already checked: lpwfxFormat is read without a test for a
// secondary buffer. A primary buffer keeps an empty ring, which is why the cursor methods must
// handle size zero before taking a remainder.
Buffer::Buffer(Device& device, const DSBUFFERDESC& description)
    : m_device(device)
    , m_device_reference(&device)
    , m_primary(description.dwFlags & DSBCAPS_PRIMARYBUFFER)
    , m_flags(description.dwFlags)
{
    if (m_primary) {
        m_format = default_primary_format;
        return;
    }
    m_format = *description.lpwfxFormat;
    m_format.cbSize = 0;
    // Silence: the middle value for unsigned 8-bit samples, zero for 16-bit.
    m_ring.assign(description.dwBufferBytes, m_format.wBitsPerSample == 8 ? 0x80 : 0x00);
}

Buffer::~Buffer()
{
    // The source and its buffers are deleted in a task of the pump, whose thread has the context
    // current. The task takes the device's lock itself, so the last Release must not come from a
    // caller that holds it.
    m_device.on_pump([this] {
        std::lock_guard lock(m_device.lock());
        pump_release();
    });
    // m_device_reference is destroyed only after this body, so the device can still be used here.
    m_device.remove(this);
}

HRESULT Buffer::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    // IUnknown is answered through the IDirectSoundBuffer8 base, since the class has two bases
    // that derive from it and a COM object must give one identity. Notifications are offered only
    // to a secondary buffer created with the flag for them.
    if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer || (riid == IID_IDirectSoundBuffer8 && !m_primary))
        *object = static_cast<IDirectSoundBuffer8*>(this);
    else if (riid == IID_IDirectSoundNotify && !m_primary && (m_flags & DSBCAPS_CTRLPOSITIONNOTIFY))
        *object = static_cast<IDirectSoundNotify*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG Buffer::AddRef()
{
    return ++m_references;
}

ULONG Buffer::Release()
{
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Buffer::GetCaps(LPDSBCAPS caps)
{
    if (!caps || caps->dwSize != sizeof(DSBCAPS))
        return DSERR_INVALIDPARAM;
    caps->dwFlags = m_flags | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = static_cast<DWORD>(m_ring.size());
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
}

DWORD Buffer::play_cursor() const
{
    if (m_ring.empty())
        return 0;
    // m_consumed keeps growing while a looping run goes round, so the remainder brings it back
    // into the ring: start 8000 and 5000 consumed in a ring of 10000 give 3000.
    return static_cast<DWORD>((m_start + m_consumed) % m_ring.size());
}

// Bytes between the play cursor and this one are already copied into OpenAL buffers; changing them
// in the ring is not heard until the ring comes round again. A caller should therefore write from
// here on.
DWORD Buffer::write_cursor() const
{
    if (m_ring.empty())
        return 0;
    return static_cast<DWORD>((m_start + std::max(m_fed, m_consumed)) % m_ring.size());
}

void Buffer::publish()
{
    DWORD status = 0;
    if (m_playing)
        status |= DSBSTATUS_PLAYING | (m_looping ? DSBSTATUS_LOOPING : 0);
    if (m_lost)
        status |= DSBSTATUS_BUFFERLOST;
    m_status.store(status, std::memory_order_release);
    // Both cursors go into one 64-bit value so that a reader gets a pair from the same moment,
    // never a new play cursor with an old write cursor.
    m_cursors.store(play_cursor() | static_cast<unsigned long long>(write_cursor()) << 32, std::memory_order_release);
}

HRESULT Buffer::GetCurrentPosition(LPDWORD play, LPDWORD write)
{
    // Read without the device's lock: the feeder asks several times a period.
    if (m_status.load(std::memory_order_acquire) & DSBSTATUS_BUFFERLOST)
        return DSERR_BUFFERLOST;
    const unsigned long long cursors = m_cursors.load(std::memory_order_acquire);
    if (play)
        *play = static_cast<DWORD>(cursors);
    if (write)
        *write = static_cast<DWORD>(cursors >> 32);
    return DS_OK;
}

HRESULT Buffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written)
{
    if (!format) {
        if (!written)
            return DSERR_INVALIDPARAM;
        *written = sizeof(WAVEFORMATEX);
        return DS_OK;
    }
    std::lock_guard lock(m_device.lock());
    // A smaller size gets a truncated structure and no error; written tells how much was copied.
    const DWORD copied = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
    std::memcpy(format, &m_format, copied);
    if (written)
        *written = copied;
    return DS_OK;
}

float Buffer::gain() const
{
    return m_gain;
}

HRESULT Buffer::GetVolume(LONG* volume)
{
    if (!volume)
        return DSERR_INVALIDPARAM;
    if (!(m_flags & DSBCAPS_CTRLVOLUME))
        return DSERR_CONTROLUNAVAIL;
    std::lock_guard lock(m_device.lock());
    *volume = m_volume;
    return DS_OK;
}

HRESULT Buffer::SetVolume(LONG volume)
{
    if (!(m_flags & DSBCAPS_CTRLVOLUME))
        return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
        return DSERR_INVALIDPARAM;
    std::lock_guard lock(m_device.lock());
    m_volume = volume;
    // Volume is in hundredths of a decibel, so the amplitude is 10^(volume / 2000): 0 gives 1.0,
    // -600 about 0.5 and -2000 gives 0.1.
    m_gain = static_cast<float>(std::pow(10.0, m_volume / 2000.0));
    // The primary buffer has no source of its own, so its gain goes to the device, which applies
    // it to the listener. A secondary buffer's gain is picked up by its next pump_feed.
    if (m_primary)
        m_device.set_primary_gain(gain());
    return DS_OK;
}

HRESULT Buffer::GetStatus(LPDWORD status)
{
    if (!status)
        return DSERR_INVALIDPARAM;
    *status = m_status.load(std::memory_order_acquire);
    return DS_OK;
}

// Hands out pointers into the ring itself, not a copy, and holds no lock afterwards. The results
// are cleared before the later checks, so a refused call leaves null pointers and zero sizes
// behind.
HRESULT Buffer::Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD first_bytes, LPVOID* second,
    LPDWORD second_bytes, DWORD flags)
{
    if (!first || !first_bytes)
        return DSERR_INVALIDPARAM;
    *first = nullptr;
    *first_bytes = 0;
    if (second)
        *second = nullptr;
    if (second_bytes)
        *second_bytes = 0;
    if (m_primary)
        return DSERR_INVALIDCALL;
    // The ring's size and place never change; the cursors are the published ones.
    if (m_status.load(std::memory_order_acquire) & DSBSTATUS_BUFFERLOST)
        return DSERR_BUFFERLOST;
    const DWORD size = static_cast<DWORD>(m_ring.size());
    if (flags & DSBLOCK_FROMWRITECURSOR)
        offset = static_cast<DWORD>(m_cursors.load(std::memory_order_acquire) >> 32);
    if (flags & DSBLOCK_ENTIREBUFFER)
        bytes = size;
    if (offset >= size || bytes == 0 || bytes > size)
        return DSERR_INVALIDPARAM;
    // A region that passes the ring's end is split: 3000 bytes from offset 9000 in a ring of 10000
    // give 1000 at the end and 2000 at the start. Without room for the second part the call fails
    // instead of shortening the region.
    const DWORD head = std::min(bytes, size - offset);
    if (head < bytes && (!second || !second_bytes))
        return DSERR_INVALIDPARAM;
    *first = m_ring.data() + offset;
    *first_bytes = head;
    if (head < bytes) {
        *second = m_ring.data();
        *second_bytes = bytes - head;
    }
    return DS_OK;
}

HRESULT Buffer::Unlock(LPVOID first, DWORD first_bytes, LPVOID second, DWORD second_bytes)
{
    // A null region is accepted only with zero bytes, which fits the unused second part of a Lock
    // that did not wrap.
    auto inside = [this](LPVOID region, DWORD bytes) {
        if (!region)
            return bytes == 0;
        auto* start = static_cast<unsigned char*>(region);
        return start >= m_ring.data() && start + bytes <= m_ring.data() + m_ring.size();
    };
    if (m_primary)
        return DSERR_INVALIDCALL;
    if (!first || !inside(first, first_bytes) || !inside(second, second_bytes))
        return DSERR_INVALIDPARAM;
    // Nothing is copied here, as the bytes are in the ring already. The increment pairs with the
    // load in pump_feed to order those writes before the pump's copy.
    m_unlocks.fetch_add(1, std::memory_order_release);
    return DS_OK;
}

HRESULT Buffer::Play(DWORD reserved, DWORD priority, DWORD flags)
{
    if (reserved != 0 || (priority != 0 && !(m_flags & DSBCAPS_LOCDEFER)))
        return DSERR_INVALIDPARAM;
    if (m_primary)
        return DSERR_INVALIDCALL;
    {
        std::lock_guard lock(m_device.lock());
        if (m_lost)
            return DSERR_BUFFERLOST;
        // The cursor is left alone, so playing resumes where the last run stopped. On a buffer
        // that already plays, only the looping flag changes.
        m_looping = flags & DSBPLAY_LOOPING;
        m_playing = true;
        publish();
    }
    // Wakes the pump after the lock is released, since its tick takes the same lock before
    // feeding. With the loopback device this does nothing and the next render feeds the buffer.
    m_device.wake_pump();
    return DS_OK;
}

HRESULT Buffer::Stop()
{
    if (m_primary)
        return DS_OK;
    // on_pump returns only when the task has run, so the source is silent when Stop returns. The
    // caller must not hold the device's lock, which the task takes.
    m_device.on_pump([this] {
        std::unique_lock lock(m_device.lock());
        if (!m_playing)
            return;
        // Reads OpenAL's position one last time, so that the cursor and the offsets passed are up
        // to date before stop_source throws away the queue.
        pump_update();
        stop_source();
        m_playing = false;
        for (const DSBPOSITIONNOTIFY& n : m_notifications)
            if (n.dwOffset == DSBPN_OFFSETSTOP)
                m_device.set_later(n.hEventNotify);
        publish();
        // Gives up the lock before setting the events, so a thread woken by one can call back into
        // the device without waiting for it.
        m_device.set_due_events(lock);
    });
    return DS_OK;
}

HRESULT Buffer::SetCurrentPosition(DWORD position)
{
    if (m_primary)
        return DSERR_INVALIDCALL;
    if (position >= m_ring.size())
        return DSERR_INVALIDPARAM;
    m_device.on_pump([this, position] {
        std::lock_guard lock(m_device.lock());
        // Drops the pieces queued from the old position. stop_source sets m_start to the old
        // cursor, so the new position must be stored after it. m_playing is untouched: a playing
        // buffer is fed from the new place by the next pump_feed, and no notification is set for
        // the bytes skipped.
        stop_source();
        m_start = position;
        m_consumed = m_fed = m_finished = 0;
        publish();
    });
    return DS_OK;
}

HRESULT Buffer::SetFormat(LPCWAVEFORMATEX format)
{
    if (!m_primary)
        return DSERR_INVALIDCALL;
    if (m_device.level() < DSSCL_PRIORITY)
        return DSERR_PRIOLEVELNEEDED;
    if (HRESULT checked = check_format(format); FAILED(checked))
        return checked;
    std::lock_guard lock(m_device.lock());
    // The format is only kept for GetFormat; secondary buffers go to OpenAL in their own formats.
    m_format = *format;
    // The extra size means nothing for PCM.
    m_format.cbSize = 0;
    return DS_OK;
}

HRESULT Buffer::Restore()
{
    std::lock_guard lock(m_device.lock());
    if (!m_lost)
        return DS_OK;
    // Counts down the refusals asked for in lose: with 2, two calls return DSERR_BUFFERLOST and
    // the third restores. The ring keeps its bytes, but playing does not resume until Play is
    // called.
    if (m_failed_restores > 0) {
        --m_failed_restores;
        return DSERR_BUFFERLOST;
    }
    m_lost = false;
    publish();
    return DS_OK;
}

HRESULT Buffer::SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions)
{
    if (count > 0 && !positions)
        return DSERR_INVALIDPARAM;
    std::lock_guard lock(m_device.lock());
    if (m_playing)
        return DSERR_INVALIDCALL;
    // Entries are gathered apart, so one bad entry leaves the earlier set in force. A count of
    // zero clears the set.
    std::vector<DSBPOSITIONNOTIFY> checked;
    for (DWORD i = 0; i < count; ++i) {
        const DSBPOSITIONNOTIFY& n = positions[i];
        if (!n.hEventNotify || (n.dwOffset >= m_ring.size() && n.dwOffset != DSBPN_OFFSETSTOP))
            return DSERR_INVALIDPARAM;
        checked.push_back(n);
    }
    m_notifications = std::move(checked);
    m_ring_notifications.clear();
    for (const DSBPOSITIONNOTIFY& n : m_notifications)
        if (n.dwOffset != DSBPN_OFFSETSTOP)
            m_ring_notifications.push_back(n);
    // advance searches this list by halves and then walks it in order, so it must stay sorted.
    // Equal offsets may occur, and each one's event is set.
    std::stable_sort(m_ring_notifications.begin(), m_ring_notifications.end(),
        [](const DSBPOSITIONNOTIFY& a, const DSBPOSITIONNOTIFY& b) { return a.dwOffset < b.dwOffset; });
    return DS_OK;
}

void Buffer::lose(int failed_restores)
{
    m_device.on_pump([this, failed_restores] {
        std::unique_lock lock(m_device.lock());
        if (m_playing)
            pump_update();
        stop_source();
        m_playing = false;
        m_lost = true;
        m_failed_restores = failed_restores;
        publish();
        m_device.set_due_events(lock);
    });
}

void Buffer::advance(unsigned long long bytes)
{
    // Must run before m_consumed changes, since the walk starts from the old cursor. In a ring of
    // 100, moving 20 bytes from 90 with offsets 5, 10 and 95 sets the event for 95, wraps with 10
    // bytes left, sets the one for 5, and stops at 10.
    const unsigned long long size = m_ring.size();
    if (size > 0 && !m_ring_notifications.empty()) {
        // From the cursor's place in the ring, the offsets in the order they
        // come, round the ring as often as the bytes go: only those passed are looked at.
        const auto begin = m_ring_notifications.begin(), end = m_ring_notifications.end();
        unsigned long long at = (m_start + m_consumed) % size;
        unsigned long long left = bytes;
        auto next = std::lower_bound(begin, end, at,
            [](const DSBPOSITIONNOTIFY& n, unsigned long long offset) { return n.dwOffset < offset; });
        for (;;) {
            if (next == end) {
                if (left <= size - at)
                    break;
                left -= size - at;
                at = 0;
                next = begin;
                continue;
            }
            const unsigned long long distance = next->dwOffset - at;
            // An offset exactly where the move ends is not passed yet. The next move starts on it,
            // finds a distance of 0 and sets it then, so it fires once.
            if (distance >= left)
                break;
            m_device.set_later(next->hEventNotify);
            left -= distance;
            at = next->dwOffset;
            ++next;
        }
    }
    m_consumed += bytes;
}

void Buffer::stop_source()
{
    // What was fed and not played is dropped; the cursor stays where OpenAL was.
    m_start = play_cursor();
    m_consumed = m_fed = m_finished = 0;
    m_source_playing = false;
    if (!m_source)
        return;
    alSourceStop(m_source);
    // Taking the queue off the source frees its buffers, so their ids can be filled again or
    // deleted. Leaving them attached would make both fail.
    alSourcei(m_source, AL_BUFFER, 0);
    for (const auto& [id, bytes] : m_queued)
        m_spare.push_back(id);
    m_queued.clear();
}

void Buffer::pump_release()
{
    stop_source();
    if (m_source)
        alDeleteSources(1, &m_source);
    m_source = 0;
    // stop_source has moved the queued ids here too, so this deletes every OpenAL buffer the
    // object holds.
    if (!m_spare.empty())
        alDeleteBuffers(static_cast<ALsizei>(m_spare.size()), m_spare.data());
    m_spare.clear();
}

void Buffer::pump_update()
{
    if (!m_source || m_queued.empty())
        return;
    // The offset counts from the first piece still queued, the pieces played
    // included, in frames (OpenAL's bytes of a mono piece are twice the
    // ring's): one call tells both the cursor and the pieces played. A source
    // that ran out of pieces has stopped and answers 0, all its pieces played.
    ALint offset = 0;
    alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    unsigned long long played = static_cast<unsigned long long>(std::max<ALint>(offset, 0)) * m_format.nBlockAlign;
    if (played == 0) {
        ALint processed = 0;
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        if (processed > 0 && static_cast<std::size_t>(processed) >= m_queued.size())
            for (const auto& [id, bytes] : m_queued)
                played += bytes;
    }
    // Counts the pieces played to their end. With pieces of 1764 bytes and 2000 played, one is
    // done; the other 236 bytes belong to the piece still playing.
    std::size_t done = 0;
    for (unsigned long long whole = 0; done < m_queued.size() && whole + m_queued[done].second <= played; ++done)
        whole += m_queued[done].second;
    // Taken before the loop below adds the finished pieces to m_finished, or they would count
    // twice. The limit keeps the play cursor from overtaking what was fed.
    const unsigned long long consumed = std::min<unsigned long long>(m_finished + played, m_fed);
    if (done > 0) {
        // The ids that come back are the first ones in m_queued, so this only gives OpenAL
        // somewhere to write; it is kept between calls to save an allocation.
        thread_local std::vector<ALuint> t_ids;
        t_ids.resize(done);
        alSourceUnqueueBuffers(m_source, static_cast<ALsizei>(done), t_ids.data());
        for (std::size_t i = 0; i < done; ++i) {
            m_finished += m_queued[i].second;
            m_spare.push_back(m_queued[i].first);
        }
        m_queued.erase(m_queued.begin(), m_queued.begin() + static_cast<std::ptrdiff_t>(done));
    }
    // The cursor only moves forward within a run, and a position that has not changed sets no
    // events.
    if (consumed > m_consumed)
        advance(consumed - m_consumed);
    if (!m_looping && m_playing && m_start + m_consumed >= m_ring.size()) {
        // A single pass ends at the end of the buffer, which starts over at 0.
        m_consumed = m_ring.size() - m_start;
        stop_source();
        m_start = 0;
        m_playing = false;
        for (const DSBPOSITIONNOTIFY& n : m_notifications)
            if (n.dwOffset == DSBPN_OFFSETSTOP)
                m_device.set_later(n.hEventNotify);
    }
    publish();
}

void Buffer::pump_feed()
{
    if (!m_playing || m_lost)
        return;
    if (!m_source) {
        alGenSources(1, &m_source);
        alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(m_source, AL_POSITION, 0, 0, 0);
        if (alIsExtensionPresent("AL_SOFT_direct_channels"))
            alSourcei(m_source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        // No real gain is negative, so the comparison below is sure to set the new source's gain.
        m_source_gain = -1;
    }
    const float wanted = (m_flags & DSBCAPS_CTRLVOLUME) ? gain() : 1.0f;
    if (wanted != m_source_gain) {
        alSourcef(m_source, AL_GAIN, wanted);
        m_source_gain = wanted;
    }
    const bool had_queued = !m_queued.empty();
    const size_t size = m_ring.size();
    // 10 ms in whole frames: 22050 Hz gives 220 frames. The lower bound of one frame keeps a piece
    // from ever being empty.
    const size_t piece = std::max<size_t>(m_format.nBlockAlign, m_format.nSamplesPerSec / 100 * m_format.nBlockAlign);
    while (m_queued.size() < m_device.pieces_ahead()) {
        size_t bytes = piece;
        if (!m_looping) {
            // A single pass is never fed beyond the ring's end: with start 8000, 1764 fed and a
            // size of 10000, 236 bytes are left, a shorter last piece. The inner minimum keeps the
            // unsigned subtraction from wrapping.
            const unsigned long long left = size - m_start - std::min<unsigned long long>(m_fed, size - m_start);
            bytes = std::min<unsigned long long>(bytes, left);
            if (bytes == 0)
                break;
        }
        m_unlocks.load(std::memory_order_acquire); // what the feeder wrote before its last unlock
        const size_t from = (m_start + m_fed) % size;
        const size_t head = std::min(bytes, size - from);
        const unsigned char* data = m_ring.data() + from;
        if (head < bytes) {
            // The piece wraps round the ring's end: gathered in one place.
            m_piece.resize(bytes);
            std::memcpy(m_piece.data(), data, head);
            // A short looping ring can fit several times into one piece: 1764 bytes from offset
            // 600 in a ring of 1000 are gathered as 400, 1000 and 364.
            for (size_t done = head; done < bytes;) {
                const size_t part = std::min(bytes - done, size);
                std::memcpy(m_piece.data() + done, m_ring.data(), part);
                done += part;
            }
            data = m_piece.data();
        }
        ALuint id = 0;
        if (m_spare.empty()) {
            alGenBuffers(1, &id);
        } else {
            id = m_spare.back();
            m_spare.pop_back();
        }
        ALsizei al_bytes = static_cast<ALsizei>(bytes);
        if (m_format.nChannels == 1) {
            const size_t sample = m_format.wBitsPerSample / 8u;
            // Doubles the piece for OpenAL alone: 882 mono bytes become 1764. The queue and m_fed
            // below still count the ring's 882, which keeps the cursors in ring bytes.
            m_both_sides.resize(2 * bytes);
            for (size_t at = 0; at < bytes; at += sample) {
                std::memcpy(m_both_sides.data() + 2 * at, data + at, sample);
                std::memcpy(m_both_sides.data() + 2 * at + sample, data + at, sample);
            }
            data = m_both_sides.data();
            al_bytes *= 2;
        }
        // OpenAL copies the data during this call, so the ring may be rewritten and the two
        // scratch vectors reused straight away.
        alBufferData(id, al_format(m_format), data, al_bytes, static_cast<ALsizei>(m_format.nSamplesPerSec));
        alSourceQueueBuffers(m_source, 1, &id);
        m_queued.emplace_back(id, static_cast<DWORD>(bytes));
        m_fed += bytes;
    }
    // A source stops when it runs out of pieces. With the manual clock nothing
    // plays between the last update and here, so a source that kept pieces
    // queued through the update still plays; a real device's mixer may have
    // run it dry meanwhile, so there it is asked.
    if (!(m_source_playing && had_queued && m_device.manual_clock())) {
        ALint state = 0;
        alGetSourcei(m_source, AL_SOURCE_STATE, &state);
        m_source_playing = state == AL_PLAYING;
        if (!m_source_playing && !m_queued.empty()) {
            alSourcePlay(m_source);
            m_source_playing = true;
        }
    }
    publish();
}

}
