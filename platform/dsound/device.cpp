#include "platform/dsound/device.h"

#include "platform/audio_endpoint/audio_endpoint.h"
#include "platform/com/class_table.h"
#include "platform/dsound/buffer.h"
#include "platform/dsound/loopback.h"
#include "platform/win32/synch.h"
#include "platform/win32/winuser.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <future>

namespace dsound {

namespace {

std::atomic<bool> g_loopback { false };
std::atomic<DWORD> g_loopback_rate { 44100 };

/// The most 10 ms pieces a buffer keeps queued, however long the device's mixes.
constexpr std::size_t max_pieces_ahead = 20;

/// How often the pump of a real device wakes; well under one 10 ms piece.
constexpr auto pump_period = std::chrono::milliseconds(4);

const com::ClassRegistration g_registration(CLSID_DirectSound8, com::create_object<Device>);

}

Device::Device() = default;

Device::~Device()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_task_lock);
            m_stopping = true;
        }
        m_task_signal.notify_all();
        m_thread.join();
    }
    if (m_context)
        alcDestroyContext(m_context);
    // The shared output device is let go with m_endpoint, after the context.
    if (m_al_device && !m_endpoint)
        alcCloseDevice(m_al_device);
}

HRESULT Device::Initialize(const GUID* device)
{
    if (m_initialised)
        return DSERR_ALREADYINITIALIZED;
    if (device && !(*device == GUID {}))
        return DSERR_NODRIVER;
    m_loopback = g_loopback;
    if (m_loopback) {
        m_loopback_rate = g_loopback_rate;
        m_al_device = alcLoopbackOpenDeviceSOFT(nullptr);
        if (!m_al_device)
            return DSERR_NODRIVER;
        if (!alcIsRenderFormatSupportedSOFT(m_al_device, static_cast<ALCsizei>(m_loopback_rate), ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
            alcCloseDevice(std::exchange(m_al_device, nullptr));
            return DSERR_NODRIVER;
        }
        const ALCint attributes[] = { ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
            ALC_FREQUENCY, static_cast<ALCint>(m_loopback_rate), ALC_HRTF_SOFT, ALC_FALSE, 0 };
        m_context = alcCreateContext(m_al_device, attributes);
    } else {
        m_endpoint = audio_endpoint::default_device();
        m_al_device = m_endpoint.get();
        if (!m_al_device)
            return DSERR_NODRIVER;
        m_context = alcCreateContext(m_al_device, nullptr);
    }
    if (!m_context) {
        if (m_endpoint)
            m_endpoint.reset();
        else
            alcCloseDevice(m_al_device);
        m_al_device = nullptr;
        return DSERR_NODRIVER;
    }
    // A device mixes a period at a time, and a source that holds less than that runs dry in every mix; the
    // loopback device mixes 10 ms at a time.
    m_pieces_ahead = 2;
    if (!m_loopback) {
        // Mixes a second: two mixes take 200 / refresh pieces of 10 ms.
        ALCint refresh = 0;
        alcGetIntegerv(m_al_device, ALC_REFRESH, 1, &refresh);
        if (refresh > 0)
            m_pieces_ahead = std::clamp<std::size_t>((200 + refresh - 1) / refresh, 2, max_pieces_ahead);
    }
    m_thread = std::thread([this] { pump(); });
    m_initialised = true;
    return DS_OK;
}

HRESULT Device::SetCooperativeLevel(HWND window, DWORD level)
{
    if (!m_initialised)
        return DSERR_UNINITIALIZED;
    if (!window || !IsWindow(window))
        return DSERR_INVALIDPARAM;
    if (level != DSSCL_NORMAL && level != DSSCL_PRIORITY)
        return DSERR_INVALIDPARAM;
    m_level = level;
    return DS_OK;
}

HRESULT Device::CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer)
{
    if (!buffer || !description)
        return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer)
        return DSERR_NOAGGREGATION;
    if (!m_initialised)
        return DSERR_UNINITIALIZED;
    if (description->dwSize != sizeof(DSBUFFERDESC))
        return DSERR_INVALIDPARAM;
    const DWORD flags = description->dwFlags;
    if (flags & DSBCAPS_PRIMARYBUFFER) {
        if (description->dwBufferBytes != 0 || description->lpwfxFormat
            || (flags & (DSBCAPS_CTRLFX | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLFREQUENCY)))
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(m_lock);
        if (m_primary) {
            m_primary->AddRef();
        } else {
            m_primary = new Buffer(*this, *description);
        }
        *buffer = m_primary;
        return DS_OK;
    }
    if (HRESULT checked = Buffer::check_format(description->lpwfxFormat); FAILED(checked))
        return checked;
    const DWORD bytes = description->dwBufferBytes;
    if (bytes < DSBSIZE_MIN || bytes > DSBSIZE_MAX)
        return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& format = *description->lpwfxFormat;
    if ((flags & DSBCAPS_CTRLFX) && static_cast<unsigned long long>(bytes) * 1000 < 
        static_cast<unsigned long long>(format.nAvgBytesPerSec) * DSBSIZE_FX_MIN)
        return DSERR_BUFFERTOOSMALL;
    auto* made = new Buffer(*this, *description);
    add(made);
    *buffer = made;
    return DS_OK;
}

void Device::add(Buffer* buffer)
{
    std::lock_guard lock(m_lock);
    m_buffers.push_back(buffer);
}

void Device::remove(Buffer* buffer)
{
    std::lock_guard lock(m_lock);
    std::erase(m_buffers, buffer);
    if (m_primary == buffer)
        m_primary = nullptr;
}

void Device::on_pump(const std::function<void()>& task)
{
    if (!m_thread.joinable() || std::this_thread::get_id() == m_thread.get_id()) {
        task();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
        std::lock_guard lock(m_task_lock);
        m_tasks.push_back([&] {
            task();
            done.set_value();
        });
    }
    m_task_signal.notify_all();
    finished.wait();
}

void Device::pump()
{
    alcSetThreadContext(m_context);
    // Stereo buffers keep their channels; nothing is placed in space.
    alDistanceModel(AL_NONE);
    // A real device's pump comes every few milliseconds while a buffer plays,
    // and sleeps until a task or a Play while none does.
    bool playing = false;
    for (;;) {
        std::vector<std::function<void()>> tasks;
        bool stopping;
        {
            std::unique_lock lock(m_task_lock);
            auto ready = [this] { return m_stopping || !m_tasks.empty() || m_started; };
            if (m_loopback || !playing)
                m_task_signal.wait(lock, ready);
            else
                m_task_signal.wait_for(lock, pump_period, ready);
            tasks.swap(m_tasks);
            stopping = m_stopping;
            m_started = false;
        }
        {
            std::lock_guard al(m_al_lock);
            for (const auto& task : tasks)
                task();
        }
        if (stopping)
            break;
        if (!m_loopback)
            playing = tick();
    }
    m_voice = {};
    alcSetThreadContext(nullptr);
}

void Device::wake_pump()
{
    if (m_loopback || !m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_task_lock);
        m_started = true;
    }
    m_task_signal.notify_all();
}

void Device::set_due_events(std::unique_lock<std::mutex>& held)
{
    // Most renders pass no position: nothing to swap out.
    if (m_due.empty()) {
        held.unlock();
        return;
    }
    thread_local std::vector<HANDLE> t_due;
    t_due.swap(m_due);
    held.unlock();
    for (HANDLE event : t_due)
        SetEvent(event);
    t_due.clear();
}

bool Device::tick()
{
    std::unique_lock lock(m_lock);
    for (Buffer* buffer : m_buffers)
        buffer->pump_update();
    auto any_playing
        = [this] { return std::any_of(m_buffers.begin(), m_buffers.end(), [](const Buffer* buffer) { return buffer->playing(); }); };
    // The output wakes before a buffer's first piece is queued, and may sleep once none plays.
    if (!m_voice && any_playing())
        m_voice = audio_endpoint::Playing(m_al_device);
    feed();
    const bool playing = any_playing();
    if (!playing)
        m_voice = {};
    set_due_events(lock);
    return playing;
}

void Device::feed()
{
    const float listener = m_primary_gain * wave_out_gain();
    if (listener != m_listener_gain) {
        alListenerf(AL_GAIN, listener);
        m_listener_gain = listener;
    }
    for (Buffer* buffer : m_buffers)
        buffer->pump_feed();
}

HRESULT Device::render(float* out, DWORD frames)
{
    if (!m_initialised || !m_loopback)
        return DSERR_INVALIDCALL;
    if (!out && frames)
        return DSERR_INVALIDPARAM;
    // The loopback device's clock is the caller's: its mix runs on the calling
    // thread, with the device's context current for that thread alone and the
    // pump's tasks held off, instead of a round trip to the pump per call.
    std::lock_guard al(m_al_lock);
    ALCcontext* previous = alcGetThreadContext();
    alcSetThreadContext(m_context);
    const DWORD chunk_frames = std::max<DWORD>(1, m_loopback_rate / 100);
    for (DWORD done = 0; done < frames;) {
        const DWORD chunk = std::min(chunk_frames, frames - done);
        // OpenAL plays nothing between two renders: what it played was taken
        // right after the last mix, so feeding is all that is left to do.
        {
            std::lock_guard lock(m_lock);
            feed();
        }
        alcRenderSamplesSOFT(m_al_device, out + 2 * static_cast<size_t>(done), static_cast<ALCsizei>(chunk));
        std::unique_lock lock(m_lock);
        for (Buffer* buffer : m_buffers)
            buffer->pump_update();
        set_due_events(lock);
        done += chunk;
    }
    alcSetThreadContext(previous);
    return DS_OK;
}

void use_loopback_device(bool on, DWORD rate)
{
    g_loopback_rate = rate;
    g_loopback = on;
}

HRESULT render(IDirectSound8* device, float* out, DWORD frames)
{
    if (!device)
        return DSERR_INVALIDPARAM;
    return static_cast<Device*>(device)->render(out, frames);
}

HRESULT lose_buffer(IDirectSoundBuffer* buffer, int failed_restores)
{
    if (!buffer)
        return DSERR_INVALIDPARAM;
    static_cast<Buffer*>(buffer)->lose(failed_restores);
    return DS_OK;
}

}
