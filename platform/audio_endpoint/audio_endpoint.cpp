#include "platform/audio_endpoint/audio_endpoint.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/alc.h>
#include <AL/alext.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace audio_endpoint {

namespace {

using Clock = std::chrono::steady_clock;

/// How long the device goes on mixing after the last voice stops: the backend
/// still holds the last period a voice mixed, which a pause at once would cut
/// off (or keep for the next resume), and sounds that follow each other
/// closely are spared a pause and a resume between them.
constexpr auto pause_after = std::chrono::milliseconds(500);

/// The name OpenAL Soft gives its wave writer, the device that records what it plays into a file.
constexpr const char* recording_device_name = "Wave File Writer";

std::atomic<bool> g_pause_recording { false };

std::mutex g_lock;
std::weak_ptr<Endpoint> g_current;

bool records(ALCdevice* device)
{
    if (!alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
        return false;
    const ALCchar* name = alcGetString(device, ALC_ALL_DEVICES_SPECIFIER);
    return name && std::strcmp(name, recording_device_name) == 0;
}

}

struct Endpoint {
    explicit Endpoint(ALCdevice* opened)
        : device(opened)
        , pausable(alcIsExtensionPresent(opened, "ALC_SOFT_pause_device") && (g_pause_recording || !records(opened)))
    {
        if (!pausable)
            return;
        // Nothing plays yet: the device starts paused, and its first voice resumes it.
        alcDevicePauseSOFT(device);
        paused = true;
        pauser = std::thread([this] { pause_when_idle(); });
    }

    ~Endpoint()
    {
        if (pauser.joinable()) {
            {
                std::lock_guard guard(lock);
                closing = true;
            }
            changed.notify_all();
            pauser.join();
        }
        alcCloseDevice(device);
    }

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    void start_voice()
    {
        std::lock_guard guard(lock);
        ++playing;
        if (paused) {
            alcDeviceResumeSOFT(device);
            paused = false;
        }
    }

    void end_voice()
    {
        {
            std::lock_guard guard(lock);
            if (--playing > 0)
                return;
            idle_since = Clock::now();
        }
        changed.notify_all();
    }

    /// Pauses the device once no voice has played for a while; sleeps otherwise.
    void pause_when_idle()
    {
        std::unique_lock guard(lock);
        while (!closing) {
            if (playing > 0 || paused) {
                changed.wait(guard);
                continue;
            }
            const Clock::time_point due = idle_since + pause_after;
            if (Clock::now() < due) {
                changed.wait_until(guard, due);
                continue;
            }
            alcDevicePauseSOFT(device);
            paused = true;
        }
    }

    ALCdevice* const device;
    const bool pausable;
    std::mutex lock;
    std::condition_variable changed;
    int playing = 0;
    bool paused = false;
    bool closing = false;
    Clock::time_point idle_since {};
    std::thread pauser;
};

namespace {

/// The shared device's endpoint when device is the shared device.
std::shared_ptr<Endpoint> endpoint_of(ALCdevice* device)
{
    std::lock_guard guard(g_lock);
    std::shared_ptr<Endpoint> endpoint = g_current.lock();
    if (!endpoint || !device || endpoint->device != device)
        return nullptr;
    return endpoint;
}

}

std::shared_ptr<ALCdevice_struct> default_device()
{
    std::lock_guard guard(g_lock);
    if (std::shared_ptr<Endpoint> endpoint = g_current.lock())
        return std::shared_ptr<ALCdevice_struct>(endpoint, endpoint->device);
    ALCdevice* opened = alcOpenDevice(nullptr);
    if (!opened)
        return nullptr;
    auto endpoint = std::make_shared<Endpoint>(opened);
    g_current = endpoint;
    return std::shared_ptr<ALCdevice_struct>(endpoint, endpoint->device);
}

Playing::Playing(ALCdevice_struct* device)
{
    std::shared_ptr<Endpoint> endpoint = endpoint_of(device);
    if (!endpoint || !endpoint->pausable)
        return;
    endpoint->start_voice();
    m_endpoint = std::move(endpoint);
}

Playing::~Playing()
{
    release();
}

Playing::Playing(Playing&& other) noexcept
    : m_endpoint(std::move(other.m_endpoint))
{
}

Playing& Playing::operator=(Playing&& other) noexcept
{
    if (this != &other) {
        release();
        m_endpoint = std::move(other.m_endpoint);
    }
    return *this;
}

void Playing::release()
{
    if (std::shared_ptr<Endpoint> endpoint = std::exchange(m_endpoint, nullptr))
        endpoint->end_voice();
}

bool testing::paused(ALCdevice_struct* device)
{
    std::shared_ptr<Endpoint> endpoint = endpoint_of(device);
    if (!endpoint)
        return false;
    std::lock_guard guard(endpoint->lock);
    return endpoint->paused;
}

void testing::pause_recording_devices(bool on)
{
    g_pause_recording = on;
}

}
