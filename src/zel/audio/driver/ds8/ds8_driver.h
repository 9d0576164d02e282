#pragma once

#include "platform/com/com_ptr.h"
#include "platform/dsound/dsound.h"
#include "src/zel/audio_driver.h"

namespace zel::ds8 {

/// A volume in percent (clamped to 0..100) as DirectSound's hundredths of a decibel.
KAV_EXPORT LONG percent_to_volume(long percent);

/// The audio driver over DirectSound 8: one device, its primary buffer, and a
/// secondary ring buffer per voice. init runs once, on a thread with COM
/// initialised, before voices are made; the driver takes no lock.
class KAV_EXPORT DS8AudioDriver : public AudioDriver {
public:
    DS8AudioDriver();
    /// Puts the primary buffer's volume back as init found it.
    ~DS8AudioDriver() override;

    /// Makes the device with the cooperative level of mode (0 normal, 1
    /// priority) on the window and, in priority mode, sets the primary format.
    /// Failures throw std::runtime_error and leave the driver without a device.
    bool init(long mode, void* window, long channels, long samples_per_sec, long bits_per_sample) override;
    void set_volume(long volume) override;
    long get_volume() override;
    void* get_native_device() override { return m_device.get(); }
    void* get_native_buffer() override { return m_primary.get(); }
    /// A voice with its feeder running; empty without a device or when
    /// DirectSound refuses the buffer.
    std::shared_ptr<AudioSource> create_source(const source_params* params) override;

private:
    com::ComPtr<IDirectSound8> m_device;
    com::ComPtr<IDirectSoundBuffer> m_primary;
    LONG m_saved_volume = 0;
};

}
