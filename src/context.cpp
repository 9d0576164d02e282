#include "src/context.h"

// The holder kavContext::_smp_context is defined in entry.cpp, beside the
// library's load and unload steps, so that its own destructor runs after them.

namespace kav {

kavContext::kavContext()
    : scene_manager(nullptr)
    , render_manager(nullptr)
    , event_queue(nullptr)
    , application(nullptr)
    , sound_manager(nullptr)
    , resource_manager(nullptr)
    , message_log(nullptr)
    , reserved(nullptr)
    , resource_provider(nullptr)
{
}

kavContext::~kavContext()
{
    // The SCORM object may still use the module manager: it goes first.
    scorm.reset();
    module_manager.reset();
}

bool kavContext::init()
{
    if (!_smp_context)
        _smp_context.reset(new kavContext);
    return true;
}

void kavContext::uninit()
{
    // Empty the holder before the context dies, so that code run by the
    // released objects finds no half-destroyed context.
    std::unique_ptr<kavContext> context = std::move(_smp_context);
}

kavContext& kavContext::instance()
{
    if (!_smp_context)
        init();
    return *_smp_context;
}

bool kavContext::is_init()
{
    return _smp_context != nullptr;
}

}
