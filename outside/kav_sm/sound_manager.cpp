#include "outside/kav_sm/sm_sound_manager.h"

#include "src/context.h"

#include <atomic>
#include <memory>

namespace {

/// Keeps the volume and plays nothing: the player only sets and reads it.
class SoundManager final : public sm::smISoundManager {
public:
    void reserved0() override { }
    void reserved1() override { }
    void reserved2() override { }
    void reserved3() override { }
    void set_volume(double volume) override { m_volume.store(volume); }
    double get_volume() override { return m_volume.load(); }

private:
    std::atomic<double> m_volume { 100.0 };
};

std::unique_ptr<SoundManager> g_manager;
kav::kavContext* g_context = nullptr;

}

int CreateSoundManager(std::wstring, const sm::smInitParams* params, kav::kavContext* context)
{
    if (!params || !context)
        return 1;
    g_manager = std::make_unique<SoundManager>();
    g_context = context;
    context->sound_manager = g_manager.get();
    return 0;
}

void DestroySoundManager()
{
    if (g_context && g_context->sound_manager == g_manager.get())
        g_context->sound_manager = nullptr;
    g_context = nullptr;
    g_manager.reset();
}
