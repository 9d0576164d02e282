#pragma once

#include "src/rtl/self_allocate.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zel {

class AudioSource;

/// The shape of a voice. Callers fill the first three from the stream's
/// audio_format and leave the rest 0.
struct source_params {
    std::int32_t channels = 0;
    std::int32_t samples_per_sec = 0;
    std::int32_t bits_per_sample = 0;
    std::int32_t reserved = 0;
    /// The voice's buffer in milliseconds; 0 takes the driver's default.
    std::uint64_t buffer_length = 0;
};
static_assert(sizeof(source_params) == 24);

/// An audio output: a sound device and the voices made on it. One lives in
/// the engine context.
class KAV_EXPORT AudioDriver : public kav::self_allocate {
public:
    AudioDriver(const AudioDriver&) = delete;
    AudioDriver& operator=(const AudioDriver&) = delete;
    ~AudioDriver() override;

    /// Prepares the device for output of that shape on behalf of the window.
    virtual bool init(long mode, void* window, long channels, long samples_per_sec, long bits_per_sample) = 0;
    /// The master volume, 0..100.
    virtual void set_volume(long volume) = 0;
    virtual long get_volume() = 0;
    /// The driver's underlying device object.
    virtual void* get_native_device() = 0;
    /// The driver's underlying output buffer; null where it has none.
    virtual void* get_native_buffer() = 0;
    /// A new voice for PCM of that shape; empty when none can be made.
    virtual std::shared_ptr<AudioSource> create_source(const source_params* params) = 0;

    const std::wstring& name() const { return m_name; }

    /// Makes the driver of that name: "OpenAL" the OpenAL driver, any other
    /// non-empty name (compared exactly) the DirectSound 8 driver, an empty one
    /// none. The result replaces the engine context's driver; init is not called.
    static std::shared_ptr<AudioDriver> create_driver(const std::wstring& name);

protected:
    explicit AudioDriver(const std::wstring& name);

    std::wstring m_name;
    /// The master volume the drivers keep, 0..100.
    long m_volume = 100;
};

}
