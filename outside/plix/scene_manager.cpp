#include "outside/plix/plix_scene_manager.h"

#include "src/context.h"

#include <memory>

namespace {

/// A scene manager without scenes: it answers no compositions and ignores
/// what it is told.
class SceneManager final : public plix::plixISceneManager {
public:
    void load_document(const wchar_t*) override { }
    void reserved1() override { }
    void module_opened() override { }
    void reserved3() override { }
    void reserved4() override { }
    void set_state(int) override { }
    void update(std::uint64_t, int*) override { }
    plix::plixIMediaObject* get_composition_a() override { return nullptr; }
    plix::plixIMediaObject* get_composition_b() override { return nullptr; }
    void reserved9() override { }
    void reserved10() override { }
    void reserved11() override { }
    void reserved12() override { }
    void reserved13() override { }
    plix::plixIMediaObject* get_composition_c() override { return nullptr; }
    void on_activate() override { }
    void on_deactivate() override { }
    void report_event(const wchar_t*, ...) override { }
    void report_resource_event(const wchar_t*, ...) override { }
    void module_opening() override { }
};

std::unique_ptr<SceneManager> g_manager;
kav::kavContext* g_context = nullptr;

}

unsigned plix::CreateSceneManager(kav::kavContext* context)
{
    if (!context)
        return 1;
    g_manager = std::make_unique<SceneManager>();
    g_context = context;
    context->scene_manager = g_manager.get();
    return 0;
}

void plix::DestroySceneManager()
{
    if (g_context && g_context->scene_manager == g_manager.get())
        g_context->scene_manager = nullptr;
    g_context = nullptr;
    g_manager.reset();
}
