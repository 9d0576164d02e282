#include "src/zel/zel_context.h"

namespace zel {

std::shared_ptr<zelContext> zelContext::_smp_context;

zelContext::~zelContext() = default;

zelContext& zelContext::instance()
{
    init();
    return *_smp_context;
}

bool zelContext::init()
{
    if (!_smp_context)
        _smp_context = std::make_shared<zelContext>();
    return true;
}

void zelContext::uninit()
{
    // Take the context out first, so that destructors running below find none.
    std::shared_ptr<zelContext> context = std::move(_smp_context);
    context.reset();
}

bool zelContext::is_init()
{
    return _smp_context != nullptr;
}

}
