#pragma once

#include "platform/win32/wintypes.h"
#include "src/zel/audio_driver.h"

#include <string>

struct ALCdevice_struct;
struct ALCcontext_struct;

namespace zel::OpenAL {

/// The text followed by OpenAL's own text for the error code.
KAV_EXPORT std::string error_text(const std::string& text, int code);

/// The audio driver over OpenAL: the default device with one context, made
/// current for the process by init. The master volume is the process's
/// wave-out volume. The driver takes no lock.
class KAV_EXPORT OpenALDriver : public AudioDriver {
public:
    OpenALDriver();
    /// Destroys the context, closes the device and puts the wave-out volume back.
    ~OpenALDriver() override;

    /// Opens the default device and makes its context current; the arguments
    /// are not used. Failures throw std::runtime_error.
    bool init(long mode, void* window, long channels, long samples_per_sec, long bits_per_sample) override;
    /// The wave-out volume, 0..100.
    void set_volume(long volume) override;
    long get_volume() override;
    void* get_native_device() override { return m_device; }
    void* get_native_buffer() override { return nullptr; }
    /// A voice with its updater running; empty for formats other than 8 or
    /// 16 bits in mono or stereo.
    std::shared_ptr<AudioSource> create_source(const source_params* params) override;

private:
    ALCdevice_struct* m_device = nullptr;
    ALCcontext_struct* m_context = nullptr;
    DWORD m_saved_volume = 0xFFFFFFFF;
};

}
