/*
 * Plays sound through DirectSound 8. init makes the device and its primary buffer, whose volume
 * serves as the master volume; create_source then makes a ring buffer per voice, wraps it in a
 * DS8AudioSource and starts its feeder. Both describe PCM through pcm_format. Until init has
 * succeeded there is no device, so create_source returns an empty pointer and set_volume does
 * nothing.
 */
#include "src/zel/audio/driver/ds8/ds8_driver.h"

#include "platform/com/objbase.h"
#include "src/rtl/trace.h"
#include "src/zel/audio/driver/ds8/ds8_audiosrc.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zel::ds8 {

namespace {

// Derives the block size and byte rate from the three inputs: 2 channels of 16 bits at 44100 Hz
// give a block of 4 bytes and 176400 bytes per second.
WAVEFORMATEX pcm_format(long channels, long samples_per_sec, long bits_per_sample)
{
    WAVEFORMATEX format {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(samples_per_sec);
    format.wBitsPerSample = static_cast<WORD>(bits_per_sample);
    format.nBlockAlign = static_cast<WORD>(bits_per_sample / 8 * channels);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 18;
    return format;
}

/// The ring of a voice: 210 ms by default, at least the 150 ms of a buffer with effects.
constexpr std::uint64_t default_ring_ms = 210;

}

// The curve is 1000 times the natural logarithm of the fraction: 100 gives 0, 50 gives -693 and 1
// gives -4605. init reads a volume back with the inverse, so the two formulas must change
// together.
LONG percent_to_volume(long percent)
{
    percent = std::clamp(percent, 0L, 100L);
    // The logarithm of 0 is minus infinity, which no LONG can hold, so silence is a case of its
    // own.
    if (percent == 0)
        return DSBVOLUME_MIN;
    return static_cast<LONG>(1000.0f * std::log(static_cast<float>(percent) * 0.01f));
}

DS8AudioDriver::DS8AudioDriver()
    : AudioDriver(L"DirectSound8")
{
}

DS8AudioDriver::~DS8AudioDriver()
{
    if (m_primary)
        m_primary->SetVolume(m_saved_volume);
}

bool DS8AudioDriver::init(long mode, void* window, long channels, long samples_per_sec, long bits_per_sample)
{
    m_primary.reset();
    m_device.reset();
    // Device and buffer stay in locals until the steps that throw are behind; an exception
    // releases them and the members stay empty.
    com::ComPtr<IDirectSound8> device;
    if (FAILED(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
            device.put_void()))
        || !device || FAILED(device->Initialize(nullptr)))
        KAV_THROW(std::runtime_error("not create or init DirectSound8"));
    if (mode != 0 && mode != 1)
        KAV_THROW(std::runtime_error("invalid parametrs"));
    if (FAILED(device->SetCooperativeLevel(static_cast<HWND>(window), mode == 0 ? DSSCL_NORMAL : DSSCL_PRIORITY)))
        KAV_THROW(std::runtime_error("not create or init DirectSound8"));

    // A primary buffer takes its size and format from the device, so those fields must stay zero
    // here.
    DSBUFFERDESC description {};
    description.dwSize = sizeof(description);
    description.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
    com::ComPtr<IDirectSoundBuffer> primary;
    if (FAILED(device->CreateSoundBuffer(&description, primary.put(), nullptr)) || !primary)
        KAV_THROW(std::runtime_error("not create primary buffer"));
    // DirectSound lets the primary format be set only from the priority level up, so mode 0
    // ignores the three format arguments.
    if (mode == 1) {
        const WAVEFORMATEX format = pcm_format(channels, samples_per_sec, bits_per_sample);
        if (FAILED(primary->SetFormat(&format)))
            KAV_THROW(std::runtime_error("not set primary buffer format"));
    }
    m_device = device;
    m_primary = primary;
    LONG volume = 0;
    m_primary->GetVolume(&volume);
    m_saved_volume = volume;
    // Inverse of percent_to_volume, truncated to a whole percent: -693 gives 50.
    m_volume = static_cast<long>(std::exp(volume * 0.001) * 100.0);
    return true;
}

void DS8AudioDriver::set_volume(long volume)
{
    if (!m_primary)
        return;
    const long percent = std::clamp(volume, 0L, 100L);
    // The kept value changes only when the device took the new one, so get_volume does not report
    // a refused volume.
    if (SUCCEEDED(m_primary->SetVolume(percent_to_volume(percent))))
        m_volume = percent;
}

long DS8AudioDriver::get_volume()
{
    return m_volume;
}

std::shared_ptr<AudioSource> DS8AudioDriver::create_source(const source_params* params)
{
    if (!m_device || !params || params->channels <= 0 || params->samples_per_sec <= 0 || params->bits_per_sample <= 0)
        return nullptr;
    const WAVEFORMATEX format = pcm_format(params->channels, params->samples_per_sec, params->bits_per_sample);
    const std::uint64_t bytes_per_second = static_cast<std::uint64_t>(params->samples_per_sec) *
        static_cast<std::uint64_t>(params->bits_per_sample) * static_cast<std::uint64_t>(params->channels) / 8;
    std::uint64_t milliseconds = params->buffer_length ? params->buffer_length : default_ring_ms;
    milliseconds = std::max<std::uint64_t>(milliseconds, DSBSIZE_FX_MIN);
    // Keeps the product below within 64 bits for ordinary formats: 176400 bytes per second times
    // this cap is about 7.6e14.
    milliseconds = std::min<std::uint64_t>(milliseconds, 0xFFFFFFFFu);
    // The ring and its notifications fall on whole sample frames: a frame split at the ring's end would
    // shift every sample after it.
    const std::uint64_t frame = format.nBlockAlign ? format.nBlockAlign : 1;
    // 44100 Hz 16-bit stereo at the default 210 ms gives 176400 * 210 / 1000 = 37044 bytes,
    // already whole 4-byte frames.
    std::uint64_t ring = std::clamp<std::uint64_t>(bytes_per_second * milliseconds / 1000, DSBSIZE_MIN, DSBSIZE_MAX);
    ring -= ring % frame;
    // A ring shorter than one frame has just been rounded down to 0; one frame is added back.
    if (ring < DSBSIZE_MIN)
        ring += frame;

    DSBUFFERDESC description {};
    description.dwSize = sizeof(description);
    // CTRLFX is the reason for the DSBSIZE_FX_MIN floor above; CTRLPOSITIONNOTIFY is needed for
    // the offsets below.
    description.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLFX | DSBCAPS_CTRLPOSITIONNOTIFY |
        DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY;
    description.dwBufferBytes = static_cast<DWORD>(ring);
    WAVEFORMATEX buffer_format = format;
    description.lpwfxFormat = &buffer_format;
    com::ComPtr<IDirectSoundBuffer> buffer;
    if (FAILED(m_device->CreateSoundBuffer(&description, buffer.put(), nullptr)) || !buffer)
        return nullptr;

    // Notifications at the start and in the middle of the ring: each wakes the feeder to refill the half
    // that has just played while the other half plays. Each wake costs two thread switches, so a wake per
    // half ring instead of one per 10 ms; the device reads ahead of the cursor far less than half a ring.
    std::vector<DWORD> offsets { 0 };
    // 37044 bytes are 9261 frames, so the second offset is 4630 * 4 = 18520. A ring of one frame
    // has no middle and keeps offset 0 alone.
    if (const std::uint64_t half = ring / frame / 2; half > 0)
        offsets.push_back(static_cast<DWORD>(half * frame));

    auto voice = std::shared_ptr<DS8AudioSource>(new DS8AudioSource(buffer.get(), offsets, L"Пример Example"));
    // Started once the shared_ptr owns the voice, so an exception here still destroys it.
    voice->start_feeder();
    return voice;
}

}
