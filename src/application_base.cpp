/*
 * Publishes the application object and its log in the shared context, pumps messages until an exit
 * signal is thrown, and withdraws both pointers on destruction.
 */
#include "src/application_base.h"

#include "src/context.h"
#include "src/rtl/kav_message.h"
#include "src/rtl/trace.h"

namespace kav {

ApplicationBase::ApplicationBase() = default;

ApplicationBase::~ApplicationBase()
{
    // Without a context there is nothing to clear; making one here would
    // outlive kav's unload step.
    if (!kavContext::is_init())
        return;
    kavContext& context = kavContext::instance();
    context.application = nullptr;
    // Members die after this body, so the slot empties while m_log still exists.
    context.message_log = nullptr;
}

void ApplicationBase::initialize()
{
    kavContext& context = kavContext::instance();
    context.application = this;
    context.message_log = &m_log;
}

void ApplicationBase::uninitialize()
{
}

int ApplicationBase::message_loop()
{
    for (;;) {
        // The try sits inside the loop, so a dropped exception abandons one pass only.
        try {
            process_messages(true);
        } catch (const kav_exit_signal& signal) {
            KAV_TRACE_CATCH(signal);
            return static_cast<int>(signal.exit_code());
        } catch (...) {
        }
    }
}

}
