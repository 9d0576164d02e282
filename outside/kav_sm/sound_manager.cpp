#include "outside/kav_sm/sm_sound_manager.h"

#include "platform/dsound/mmsystem.h"
#include "src/context.h"
#include "src/rtl/trace.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

/// The process's output volume in percent: the mean of both channels.
double process_volume(DWORD level)
{
    return ((level & 0xFFFF) + (level >> 16)) * 50.0 / 0xFFFF;
}

/// Keeps the player's volume and applies it to the process's output.
class SoundManager final : public sm::smISoundManager {
public:
    SoundManager(std::wstring driver, const sm::smInitParams& params)
        : m_driver(std::move(driver))
        , m_params(params)
    {
        if (waveOutGetVolume(nullptr, &m_saved_level) != MMSYSERR_NOERROR)
            m_saved_level = 0xFFFFFFFF;
        m_volume = process_volume(m_saved_level);
    }
    ~SoundManager() { waveOutSetVolume(nullptr, m_saved_level); }

    void reserved0() override { }
    void reserved1() override { }
    void reserved2() override { }
    void reserved3() override { }

    void set_volume(double volume) override
    {
        if (std::isnan(volume))
            return;
        volume = std::clamp(volume, 0.0, 100.0);
        const DWORD level = static_cast<DWORD>(std::lround(volume * 0xFFFF / 100.0));
        std::lock_guard lock(m_lock);
        m_volume = volume;
        waveOutSetVolume(nullptr, level | level << 16);
    }

    double get_volume() override
    {
        std::lock_guard lock(m_lock);
        return m_volume;
    }

private:
    const std::wstring m_driver;
    const sm::smInitParams m_params;
    DWORD m_saved_level = 0xFFFFFFFF;
    std::mutex m_lock;
    double m_volume = 100.0;
};

std::mutex g_lock;
std::unique_ptr<SoundManager> g_manager;
kav::kavContext* g_context = nullptr;

/// Why the arguments are refused, or null when they are accepted.
const char* refusal(const std::wstring& driver, const sm::smInitParams* params, const kav::kavContext* context)
{
    if (driver != L"DirectSound8" && driver != L"OpenAL")
        return "unknown sound driver";
    if (!params || !context)
        return "no parameters or no context";
    if (params->channels != 1 && params->channels != 2)
        return "channels must be 1 or 2";
    if (params->samples_per_second < 8000 || params->samples_per_second > 192000)
        return "samples per second must be 8000 to 192000";
    if (params->bits_per_sample != 8 && params->bits_per_sample != 16)
        return "bits per sample must be 8 or 16";
    return nullptr;
}

/// Ends the current sound manager; g_lock is held.
void destroy_locked()
{
    if (g_context && g_context->sound_manager == g_manager.get())
        g_context->sound_manager = nullptr;
    g_context = nullptr;
    g_manager.reset();
}

}

int CreateSoundManager(std::wstring driver, const sm::smInitParams* params, kav::kavContext* context)
{
    if (const char* reason = refusal(driver, params, context)) {
        kav::tracef(__FILE__, __LINE__, "CreateSoundManager: %s\n", reason);
        return 1;
    }
    std::lock_guard lock(g_lock);
    destroy_locked();
    g_manager = std::make_unique<SoundManager>(std::move(driver), *params);
    g_context = context;
    context->sound_manager = g_manager.get();
    return 0;
}

void DestroySoundManager()
{
    std::lock_guard lock(g_lock);
    destroy_locked();
}
