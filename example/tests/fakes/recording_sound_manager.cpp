// A sound manager for the player's tests, built as "libkav_sm.so" in a folder
// that the tests put first on the library path. It records its calls and the
// context's slots at each. KAV_TEST_SOUND_FAIL makes the creation fail.

#include "example/tests/fakes/recording_log.h"
#include "outside/kav_sm/sm_sound_manager.h"
#include "src/context.h"

#include <atomic>
#include <cstdio>
#include <memory>

using namespace player_fakes;

namespace {

class RecordingSoundManager final : public sm::smISoundManager {
public:
    void reserved0() override { }
    void reserved1() override { }
    void reserved2() override { }
    void reserved3() override { }
    void set_volume(double volume) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "set_volume %f", volume);
        log_line(text);
        m_volume.store(volume);
    }
    double get_volume() override
    {
        log_line("get_volume");
        return m_volume.load();
    }

private:
    std::atomic<double> m_volume { 33.5 };
};

std::unique_ptr<RecordingSoundManager> g_manager;
kav::kavContext* g_context = nullptr;

}

int CreateSoundManager(std::wstring driver, const sm::smInitParams* params, kav::kavContext* context)
{
    char text[256];
    std::snprintf(text, sizeof text, "CreateSoundManager %s %d %s %d %d %d render=%s queue=%s resources=%s scene=%s",
        narrow(driver).c_str(), params->mode, flag(params->window), params->channels, params->samples_per_second,
        params->bits_per_sample, flag(context->render_manager), flag(context->event_queue),
        flag(context->resource_manager), flag(context->scene_manager));
    log_line(text);
    if (std::getenv("KAV_TEST_SOUND_FAIL"))
        return 1;
    g_manager = std::make_unique<RecordingSoundManager>();
    g_context = context;
    context->sound_manager = g_manager.get();
    return 0;
}

void DestroySoundManager()
{
    log_line(std::string("DestroySoundManager resources=") + (g_context ? flag(g_context->resource_manager) : "-"));
    if (g_context && g_context->sound_manager == g_manager.get())
        g_context->sound_manager = nullptr;
    g_context = nullptr;
    g_manager.reset();
}
