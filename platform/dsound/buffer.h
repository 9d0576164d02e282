#pragma once

// A sound buffer: the device's primary buffer, or a secondary ring with its
// notifications. The ring's bytes live here; the pump copies them to OpenAL.

#include "platform/com/com_ptr.h"
#include "platform/dsound/device.h"

#include <atomic>
#include <vector>

namespace dsound {

class Buffer final : public IDirectSoundBuffer8, public IDirectSoundNotify {
public:
    /// A checked description; the device keeps a pointer to the buffer while it lives.
    Buffer(Device& device, const DSBUFFERDESC& description);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetCaps(LPDSBCAPS caps) override;
    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
    HRESULT GetVolume(LONG* volume) override;
    HRESULT GetStatus(LPDWORD status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD first_bytes, LPVOID* second, LPDWORD second_bytes,
        DWORD flags) override;
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD position) override;
    HRESULT SetFormat(LPCWAVEFORMATEX format) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT Stop() override;
    HRESULT Unlock(LPVOID first, DWORD first_bytes, LPVOID second, DWORD second_bytes) override;
    HRESULT Restore() override;

    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override;

    bool primary() const { return m_primary; }
    /// Whether the buffer plays; with the device's lock held.
    bool playing() const { return m_playing && !m_lost; }
    /// The gain of the buffer's volume.
    float gain() const;
    void lose(int failed_restores);

    // The pump's side; called on the pump thread with the device's lock held.
    void pump_update();
    void pump_feed();
    void pump_release();

    /// Checks a PCM format this stand-in can play.
    static HRESULT check_format(const WAVEFORMATEX* format);

private:
    ~Buffer();

    DWORD play_cursor() const;
    DWORD write_cursor() const;
    /// Makes the state that the feeding side reads without the device's lock
    /// (status, cursors) match the state under the lock; called with it held.
    void publish();
    /// Moves the cursor on by bytes, setting the events of the offsets it passes.
    void advance(unsigned long long bytes);
    void stop_source();

    Device& m_device;
    com::ComPtr<IDirectSound8> m_device_reference;
    const bool m_primary;
    const DWORD m_flags;
    WAVEFORMATEX m_format {};
    std::vector<unsigned char> m_ring;
    LONG m_volume = 0;
    float m_gain = 1; // of m_volume
    std::vector<DSBPOSITIONNOTIFY> m_notifications;
    /// Those at offsets in the ring (not at the stop), in the order of their offsets.
    std::vector<DSBPOSITIONNOTIFY> m_ring_notifications;

    // Under the device's lock.
    bool m_playing = false;
    bool m_looping = false;
    bool m_lost = false;
    int m_failed_restores = 0;
    /// Where the current run started; consumed and fed count from there.
    DWORD m_start = 0;
    unsigned long long m_consumed = 0;
    unsigned long long m_fed = 0;
    /// Bytes of the pieces OpenAL has finished, and of those still queued.
    unsigned long long m_finished = 0;
    std::vector<std::pair<unsigned, DWORD>> m_queued;
    /// OpenAL buffers done with, kept for the next pieces.
    std::vector<unsigned> m_spare;
    unsigned m_source = 0;
    /// alSourcePlay was called since the source last stopped (see pump_feed).
    bool m_source_playing = false;
    float m_source_gain = -1;
    std::vector<unsigned char> m_piece;
    /// A mono piece with each sample on both sides: OpenAL pans a mono buffer,
    /// below its level on each side, where a stereo one plays at its level.
    std::vector<unsigned char> m_both_sides;

    // The published state: status flags, and the play cursor (low half) with the write cursor (high half).
    std::atomic<DWORD> m_status { 0 };
    std::atomic<unsigned long long> m_cursors { 0 };
    /// Counts unlocks, so that the bytes written into the ring before one are
    /// seen by the copy that reads them after it.
    std::atomic<unsigned long long> m_unlocks { 0 };

    std::atomic<ULONG> m_references { 1 };
};

}
