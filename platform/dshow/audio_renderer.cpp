// The audio renderer: 8- or 16-bit PCM with one or two channels played
// through an OpenAL source of its own, in a context of its own on the
// process's shared output device. Each sample is queued on the source
// when its time comes; the source pauses and stops with the graph, and the
// shared device is held awake while the graph runs. OpenAL
// gets stereo only: it would pan a mono source 4.5 dB below its level on
// each side, so each mono sample goes on both sides, and the balance
// lowers one side of the samples themselves.

#include "platform/dshow/audio_renderer.h"

#include "platform/audio_endpoint/audio_endpoint.h"
#include "platform/dshow/renderer.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace dshow {

namespace {

constexpr int max_rate = 768000;
/// Buffers waiting on the source at most; older ones are reclaimed first.
constexpr size_t max_queued = 64;

std::atomic<bool> g_loopback { false };
std::atomic<DWORD> g_loopback_rate { 44100 };

/// The loopback device of a renderer of its own, set up for stereo floats
/// at the rate, with a context on it; null when OpenAL Soft has none.
std::shared_ptr<ALCdevice> open_loopback(DWORD rate, ALCcontext*& context)
{
    ALCdevice* opened = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!opened)
        return nullptr;
    std::shared_ptr<ALCdevice> device(opened, [](ALCdevice* d) { alcCloseDevice(d); });
    if (!alcIsRenderFormatSupportedSOFT(opened, static_cast<ALCsizei>(rate), ALC_STEREO_SOFT, ALC_FLOAT_SOFT))
        return nullptr;
    const ALCint attributes[] = { ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, ALC_FREQUENCY,
        static_cast<ALCint>(rate), ALC_HRTF_SOFT, ALC_FALSE, 0 };
    context = alcCreateContext(opened, attributes);
    return device;
}

/// Makes the renderer's context current on this thread for a while.
class ContextScope {
public:
    explicit ContextScope(ALCcontext* context)
        : m_previous(alcGetThreadContext())
    {
        alcSetThreadContext(context);
    }
    ~ContextScope() { alcSetThreadContext(m_previous); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ALCcontext* m_previous;
};

class AudioRenderer final : public CTimedRenderer, public IBasicAudio, public IAudioRendererStatus {
public:
    AudioRenderer()
        : CTimedRenderer(L"Audio Renderer", CLSID_DSoundRender)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IBasicAudio)
            return GetInterface(static_cast<IBasicAudio*>(this), object);
        if (riid == IID_IAudioRendererStatus)
            return GetInterface(static_cast<IAudioRendererStatus*>(this), object);
        return CTimedRenderer::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM
            || type->formattype != FORMAT_WaveFormatEx || !type->pbFormat || type->cbFormat < sizeof(WAVEFORMATEX))
            return S_FALSE;
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
        if ((wave->nChannels != 1 && wave->nChannels != 2) || (wave->wBitsPerSample != 8 && wave->wBitsPerSample != 16)
            || wave->nSamplesPerSec == 0 || wave->nSamplesPerSec > max_rate
            || wave->nBlockAlign != wave->nChannels * wave->wBitsPerSample / 8)
            return S_FALSE;
        return S_OK;
    }

    HRESULT OnConnect(const CMediaType& type) override
    {
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
        std::lock_guard lock(m_al_lock);
        close();
        m_loopback = g_loopback;
        if (m_loopback) {
            m_device = open_loopback(g_loopback_rate, m_context);
        } else {
            m_device = audio_endpoint::default_device();
            if (m_device)
                m_context = alcCreateContext(m_device.get(), nullptr);
        }
        if (!m_device || !m_context) {
            close();
            return E_FAIL;
        }
        ContextScope scope(m_context);
        alGenSources(1, &m_source);
        if (alGetError() != AL_NO_ERROR) {
            m_source = 0;
            close();
            return E_FAIL;
        }
        m_format = wave->wBitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
        m_rate = static_cast<ALsizei>(wave->nSamplesPerSec);
        m_block = wave->nBlockAlign;
        m_channels = wave->nChannels;
        m_sample_bytes = wave->wBitsPerSample / 8;
        apply_volume();
        return S_OK;
    }
    void OnDisconnect() override
    {
        std::lock_guard lock(m_al_lock);
        close();
    }

    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || !data)
            return S_OK;
        const LONG length = sample->GetActualDataLength();
        std::lock_guard lock(m_al_lock);
        if (!m_source || length <= 0)
            return S_OK;
        const ALsizei whole = static_cast<ALsizei>(length - length % m_block);
        if (whole == 0)
            return S_OK;
        ContextScope scope(m_context);
        reclaim(false);
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        if (alGetError() != AL_NO_ERROR)
            return S_OK;
        ALsizei stereo_bytes = whole;
        const BYTE* stereo = to_stereo(data, whole, stereo_bytes);
        alBufferData(buffer, m_format, stereo, stereo_bytes, m_rate);
        alSourceQueueBuffers(m_source, 1, &buffer);
        if (alGetError() != AL_NO_ERROR) {
            alDeleteBuffers(1, &buffer);
            return S_OK;
        }
        m_queued.push_back({ buffer, whole });
        m_bytes_queued += whole;
        if (state() == State_Running) {
            // A sample may come between Run and OnStateChanged.
            if (!m_voice && !m_loopback)
                m_voice = audio_endpoint::Playing(m_device.get());
            ALint playing = 0;
            alGetSourcei(m_source, AL_SOURCE_STATE, &playing);
            if (playing != AL_PLAYING)
                alSourcePlay(m_source);
        }
        return S_OK;
    }

    void OnStateChanged(FILTER_STATE state) override
    {
        std::lock_guard lock(m_al_lock);
        if (!m_source)
            return;
        ContextScope scope(m_context);
        if (state == State_Running) {
            // The shared output wakes before the source plays, and may sleep once the graph leaves Running.
            if (!m_voice && !m_loopback)
                m_voice = audio_endpoint::Playing(m_device.get());
            if (!m_queued.empty())
                alSourcePlay(m_source);
            return;
        }
        if (state == State_Paused) {
            alSourcePause(m_source);
        } else {
            alSourceStop(m_source);
            reclaim(true);
        }
        m_voice = {};
    }
    void OnFlush() override
    {
        std::lock_guard lock(m_al_lock);
        if (!m_source)
            return;
        ContextScope scope(m_context);
        alSourceStop(m_source);
        reclaim(true);
    }

    // IBasicAudio
    HRESULT put_Volume(LONG volume) override
    {
        if (volume < -10000 || volume > 0)
            return E_INVALIDARG;
        std::lock_guard lock(m_al_lock);
        m_volume = volume;
        apply_volume();
        return S_OK;
    }
    HRESULT get_Volume(LONG* volume) override
    {
        if (!volume)
            return E_POINTER;
        std::lock_guard lock(m_al_lock);
        *volume = m_volume;
        return S_OK;
    }
    HRESULT put_Balance(LONG balance) override
    {
        if (balance < -10000 || balance > 10000)
            return E_INVALIDARG;
        std::lock_guard lock(m_al_lock);
        m_balance = balance;
        apply_volume();
        return S_OK;
    }
    HRESULT get_Balance(LONG* balance) override
    {
        if (!balance)
            return E_POINTER;
        std::lock_guard lock(m_al_lock);
        *balance = m_balance;
        return S_OK;
    }

    /// Mixes the loopback device's output; the caller's thread is its clock.
    HRESULT render(float* out, DWORD frames)
    {
        std::lock_guard lock(m_al_lock);
        if (!m_source)
            return VFW_E_NOT_CONNECTED;
        if (!m_loopback)
            return E_INVALIDARG;
        ContextScope scope(m_context);
        alcRenderSamplesSOFT(m_device.get(), out, static_cast<ALCsizei>(frames));
        return S_OK;
    }

    // IAudioRendererStatus
    HRESULT GetPlayed(LONGLONG* queued, LONGLONG* played, float* gain) override
    {
        std::lock_guard lock(m_al_lock);
        if (m_source) {
            ContextScope scope(m_context);
            reclaim(false);
            if (gain)
                alGetSourcef(m_source, AL_GAIN, gain);
        } else if (gain) {
            *gain = 0;
        }
        if (queued)
            *queued = m_bytes_queued;
        if (played)
            *played = m_bytes_played;
        return m_source ? S_OK : VFW_E_NOT_CONNECTED;
    }

private:
    struct Queued {
        ALuint buffer;
        ALsizei bytes;
    };

    ~AudioRenderer() override
    {
        std::lock_guard lock(m_al_lock);
        close();
    }

    /// Takes back the buffers the source has played (all of them when the source stopped).
    void reclaim(bool all)
    {
        ALint processed = 0;
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        for (; processed > 0 && !m_queued.empty(); --processed) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(m_source, 1, &buffer);
            m_bytes_played += m_queued.front().bytes;
            m_queued.pop_front();
            alDeleteBuffers(1, &buffer);
        }
        if (all || m_queued.size() > max_queued) {
            alSourceStop(m_source);
            alSourcei(m_source, AL_BUFFER, 0);
            for (const Queued& left : m_queued)
                alDeleteBuffers(1, &left.buffer);
            m_queued.clear();
        }
        alGetError();
    }

    /// Volume in hundredths of a decibel, on the source.
    void apply_volume()
    {
        if (!m_source)
            return;
        ContextScope scope(m_context);
        alSourcef(m_source, AL_GAIN, decibels(m_volume));
        alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(m_source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alGetError();
    }

    /// Hundredths of a decibel as a gain; -10000 is silence.
    static float decibels(LONG hundredths) { return hundredths <= -10000 ? 0.0f : std::pow(10.0f, float(hundredths) / 2000.0f); }

    /// The samples as OpenAL takes them: stereo, each mono sample on both
    /// sides, and the side the balance names lowered as the volume would
    /// lower it (OpenAL places a stereo source's sides where they are).
    const BYTE* to_stereo(const BYTE* data, ALsizei bytes, ALsizei& stereo_bytes)
    {
        stereo_bytes = bytes;
        if (m_channels == 2 && m_balance == 0)
            return data;
        const size_t frames = static_cast<size_t>(bytes) / m_block;
        const float left = decibels(std::min<LONG>(0, -m_balance)), right = decibels(std::min<LONG>(0, m_balance));
        m_stereo.resize(frames * 2 * m_sample_bytes);
        for (size_t i = 0; i < frames; ++i) {
            const BYTE* in = data + i * m_block;
            BYTE* out = m_stereo.data() + i * 2 * m_sample_bytes;
            put_side(out, in, left);
            put_side(out + m_sample_bytes, m_channels == 2 ? in + m_sample_bytes : in, right);
        }
        stereo_bytes = static_cast<ALsizei>(m_stereo.size());
        return m_stereo.data();
    }

    void put_side(BYTE* out, const BYTE* in, float gain) const
    {
        if (gain == 1.0f) {
            std::memcpy(out, in, static_cast<size_t>(m_sample_bytes));
        } else if (m_sample_bytes == 1) {
            *out = static_cast<BYTE>(std::lrint((*in - 128) * gain) + 128);
        } else {
            int16_t value;
            std::memcpy(&value, in, 2);
            value = static_cast<int16_t>(std::lrint(value * gain));
            std::memcpy(out, &value, 2);
        }
    }

    void close()
    {
        m_voice = {};
        if (m_source) {
            ContextScope scope(m_context);
            alSourceStop(m_source);
            alSourcei(m_source, AL_BUFFER, 0);
            for (const Queued& left : m_queued)
                alDeleteBuffers(1, &left.buffer);
            m_queued.clear();
            alDeleteSources(1, &m_source);
            m_source = 0;
        }
        if (m_context) {
            if (alcGetThreadContext() == m_context)
                alcSetThreadContext(nullptr);
            alcDestroyContext(std::exchange(m_context, nullptr));
        }
        m_device.reset();
    }

    std::mutex m_al_lock;
    /// The process's shared output device, on which the renderer has its own context.
    std::shared_ptr<ALCdevice> m_device;
    ALCcontext* m_context = nullptr;
    ALuint m_source = 0;
    /// Held while the graph runs, so that the shared output device mixes.
    audio_endpoint::Playing m_voice;
    ALenum m_format = AL_FORMAT_STEREO16;
    ALsizei m_rate = 44100;
    int m_block = 4;
    int m_channels = 2;
    int m_sample_bytes = 2;
    /// Samples made stereo for OpenAL.
    std::vector<BYTE> m_stereo;
    /// On a loopback device of its own, mixed by render_loopback_audio.
    bool m_loopback = false;
    std::deque<Queued> m_queued;
    LONGLONG m_bytes_queued = 0;
    LONGLONG m_bytes_played = 0;
    LONG m_volume = 0;
    LONG m_balance = 0;
};

const FilterRegistration g_audio_renderer(CLSID_DSoundRender, create_instance<AudioRenderer>, L"Audio Renderer",
    0x00800000, { { MEDIATYPE_Audio, MEDIASUBTYPE_PCM } }, std::vector<GUID> {});

}

void use_loopback_audio(bool on, DWORD rate)
{
    g_loopback_rate = rate;
    g_loopback = on;
}

HRESULT render_loopback_audio(IBaseFilter* renderer, float* out, DWORD frames)
{
    auto* audio = dynamic_cast<AudioRenderer*>(renderer);
    if (!audio || (!out && frames))
        return E_INVALIDARG;
    return audio->render(out, frames);
}

}
