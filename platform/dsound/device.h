#pragma once
// The stand-in's device over OpenAL Soft. Each device owns an OpenAL context
// on the process's shared output device (a loopback device of its own in the
// tests) and one pump thread; every OpenAL call of the stand-in runs on
// that thread (or, for a loopback render, on the rendering thread while the
// pump is held off), with the context made current for that thread only, so
// the process's current context (the OpenAL driver's) is never changed.
//
// The pump feeds each playing buffer into a streaming OpenAL source: it
// copies the ring from the write cursor on, in pieces of about 10 ms, until
// enough for two of the device's mixes are queued (two pieces on the
// loopback device, which mixes 10 ms at a time), takes the play cursor from
// what OpenAL has consumed and sets the notification events the cursor
// passed. On a real device it runs every few milliseconds while a buffer
// plays, and sleeps until the next Play while none does (and so may the
// output device: see audio_endpoint::Playing); on the loopback
// device of the tests its feeding runs only inside render(), on the caller's
// thread, which makes the clock manual.

#include "platform/audio_endpoint/audio_endpoint.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/dsound/dsound.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct ALCdevice_struct;
struct ALCcontext_struct;

namespace dsound {

class Buffer;

class Device final : public com::UnknownImpl<IDirectSound8, IID_IDirectSound8> {
public:
    Device();

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override;
    HRESULT Initialize(const GUID* device) override;

    DWORD level() const { return m_level; }
    /// How many 10 ms pieces each playing buffer keeps queued.
    std::size_t pieces_ahead() const { return m_pieces_ahead; }
    /// Whether render() is the clock: OpenAL mixes only inside it, never between two of the pump's calls.
    bool manual_clock() const { return m_loopback; }
    /// Guards the state of every buffer of the device.
    std::mutex& lock() { return m_lock; }
    /// Runs the task on the pump thread and waits for it.
    void on_pump(const std::function<void()>& task);
    /// Tells the pump of a real device, asleep while no buffer plays, that one
    /// has started.
    void wake_pump();
    void add(Buffer* buffer);
    void remove(Buffer* buffer);
    void set_primary_gain(float gain) { m_primary_gain = gain; }
    /// Keeps a notification event to set once the device's lock is released,
    /// once however many of its positions the cursor passed meanwhile (one
    /// wake for them all); called with it held.
    void set_later(HANDLE event)
    {
        if (std::find(m_due.begin(), m_due.end(), event) == m_due.end())
            m_due.push_back(event);
    }
    /// Releases the held device lock, then sets the events kept for later, so
    /// that a woken thread never finds the lock taken by the one that woke it.
    void set_due_events(std::unique_lock<std::mutex>& held);
    /// Renders frames of the loopback device's mix (stereo floats) as the
    /// pump's clock; DSERR_INVALIDCALL on a real device.
    HRESULT render(float* out, DWORD frames);

private:
    ~Device();

    void pump();
    /// Takes what OpenAL played and feeds every buffer; on the pump's thread.
    /// Whether a buffer is playing, so that the pump has to come again.
    bool tick();
    /// Feeds every buffer; with the device's lock held.
    void feed();

    std::mutex m_lock;
    std::vector<Buffer*> m_buffers;
    std::vector<HANDLE> m_due;
    Buffer* m_primary = nullptr;
    DWORD m_level = 0;
    std::size_t m_pieces_ahead = 2;
    bool m_initialised = false;
    bool m_loopback = false;
    DWORD m_loopback_rate = 0;
    /// The process's shared output device, which m_al_device then is; a loopback device is the device's own.
    std::shared_ptr<ALCdevice_struct> m_endpoint;
    ALCdevice_struct* m_al_device = nullptr;
    ALCcontext_struct* m_context = nullptr;
    /// Held by the pump while a buffer plays on the shared device, which is paused while none does.
    audio_endpoint::Playing m_voice;
    float m_listener_gain = -1;
    std::atomic<float> m_primary_gain { 1 };

    std::thread m_thread;
    std::mutex m_task_lock;
    /// Held while the pump runs its tasks and while a loopback render mixes on
    /// the caller's thread, so that the two never use the context at once.
    std::mutex m_al_lock;
    std::condition_variable m_task_signal;
    std::vector<std::function<void()>> m_tasks;
    bool m_stopping = false;
    /// A buffer started playing since the pump last looked (see wake_pump).
    bool m_started = false;

};

/// The process's wave-out volume as a gain.
float wave_out_gain();

}
