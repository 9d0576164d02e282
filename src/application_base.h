#pragma once

#include "src/application.h"
#include "src/message_log.h"
#include "src/rtl/thread_of_control.h"

namespace kav {

/// The base of the hosting program's application object: an active object
/// that implements the application interface and owns the message log.
///
/// The derived class names the thread, implements the interface and
/// process_messages, and runs initialize and then message_loop on the
/// application's own thread. From initialize until the destructor the context
/// publishes the interface and the log.
class KAV_EXPORT ApplicationBase : public ThreadOfControl, public kavIApplication {
public:
    /// Clears the context's application and message-log slots.
    ~ApplicationBase() override;

    /// Publishes the application interface and the message log in the context.
    virtual void initialize();
    /// Does nothing.
    virtual void uninitialize();

    MessageLog& message_log() { return m_log; }

protected:
    ApplicationBase();

    /// Runs process_messages(true) again and again. A kav_exit_signal ends the
    /// loop with a catch trace line; its exit code is the result. Any other
    /// exception is dropped and the loop goes on.
    virtual int message_loop();
    /// One pass of the derived class's message pump; throws kav_exit_signal
    /// when the application is to end.
    virtual void process_messages(bool wait) = 0;

private:
    MessageLog m_log;
};

}
