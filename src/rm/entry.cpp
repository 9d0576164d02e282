#include "src/rm/kav_rm.h"

#include "src/context.h"
#include "src/rm/event_queue.h"
#include "src/rm/render_manager.h"
#include "src/rtl/trace.h"

#include <memory>
#include <stdexcept>

int CreateRenderManager(std::wstring driver, const zel::DeviceMode* mode, kav::kavContext* context, bool paused)
{
    if (!mode || !context)
        KAV_THROW(std::invalid_argument("CreateRenderManager: no display mode or context"));
    std::shared_ptr<rm::rmRenderManager> manager(new rm::rmRenderManager(context));
    context->event_queue = &rm::event_queue();
    if (paused)
        manager->pause(true, false);
    manager->set_mode(*mode);
    if (!manager->init(driver, *mode))
        kav::throw_traced(std::runtime_error("Not init render device"), ".\\src\\rm\\rmRenderManager", 134);
    kav::ThreadOfControl::start(manager, true);
    context->render_manager = manager.get();
    if (!manager->start_3d(*mode) && context != &kav::kavContext::instance())
        kav::kavContext::instance().resource_manager = context->resource_manager;
    return 0;
}

void DestroyRenderManager()
{
}
